#pragma once

#include "core/uploads/upload_state_document_owner.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick {

// The state of interrupted chunked uploads, one entry per local file, kept in memory and mirrored to "uploads.json"
// in the shared container so that the next attempt can go on from the provider's confirmed offset.
//
// Changes reach the file at most `saveDelay` after the first change not yet written (so a long burst of changes is
// still written every `saveDelay`), at once on a normal quit, and atomically (a temporary file renamed into place).
// The reconciliation bookkeeping ("failedAttempts", "lastFailedAttempt") is kept through every rewrite and edited
// through this store while it owns the document.
class ResumableUploadStateStore : public QObject, public UploadStateDocumentOwner {
    Q_OBJECT
public:
    struct UploadState {
        QString filePath;
        qint64 fileSize = 0;
        std::optional<QDateTime> lastModified;
        std::optional<QString> sessionURLString;
        qint64 uploadedOffset = 0;
        QDateTime lastSaved;
        std::optional<int> failedAttempts;
        std::optional<QString> relativeTo;
        std::optional<QString> rootID;
        std::optional<QDateTime> lastFailedAttempt;

        bool operator==(const UploadState&) const = default;

        QJsonObject toJson() const;
        // Throws DecodingError.
        static UploadState fromJson(const QJsonValue& value);
    };

    static constexpr auto queueLabel = "com.quorvane.Tarnwick.uploadstate";
    static constexpr std::chrono::milliseconds defaultSaveDelay { 2000 };

    static ResumableUploadStateStore& shared();

    explicit ResumableUploadStateStore(bool isPreview, std::chrono::milliseconds saveDelay = defaultSaveDelay);
    // Writes pending changes, like a normal quit.
    ~ResumableUploadStateStore() override;

    const QString& fileURL() const { return m_fileURL; }

    std::optional<UploadState> state(const QString& key);
    // Stores the state under its filePath, replacing any entry there.
    void save(const UploadState& state);
    void removeState(const QString& key);
    void removeStates(const QStringList& keys);
    QHash<QString, UploadState> allStates();

    // Runs `fn` with the store held, so that allStates() and removeStates() inside it see and change one state.
    void sync(const std::function<void()>& fn);

    // Cancels the pending delayed write and writes now.
    void flushNow();

    std::optional<QJsonObject> entryObject(const QString& key) override;
    bool editEntryObject(const QString& key, const std::function<bool(QJsonObject&)>& edit) override;

private:
    static QString chooseFolder(bool isPreview);
    void load();
    void scheduleSave();
    bool persist();
    void runTimer();

    QString m_fileURL;
    std::chrono::milliseconds m_saveDelay;

    std::recursive_mutex m_storeMutex;
    QHash<QString, UploadState> m_store;

    // Serialises whole-document writes so a later write always carries a later state.
    std::mutex m_writeMutex;

    std::mutex m_timerMutex;
    std::condition_variable m_timerWake;
    std::optional<std::chrono::steady_clock::time_point> m_saveDeadline;
    bool m_stopping = false;
    std::thread m_timer;
};

} // namespace tarnwick
