#pragma once

#include "core/cancellation_token.h"
#include "core/uploads/upload_state_document_owner.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

// The state of interrupted chunked uploads, one entry per local file, kept in memory and mirrored to "uploads.json"
// in the shared container so that the next attempt can go on from the provider's confirmed offset.
//
// Changes reach the file at most `saveDelay` after the first change not yet written (so a long burst of changes is
// still written every `saveDelay`), at once on a normal quit, and atomically (a temporary file renamed into place).
// The delayed writes run on a thread of the store's own, timed by the shared Clock and Sleeper.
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

    // Blocks until the flush thread has finished what it was doing: a due write has been written. Tests use it to
    // see the result of a delayed write.
    void waitForFlushThreadForTesting();

private:
    static QString chooseFolder(bool isPreview);
    void load();
    void scheduleSave();
    bool persist();
    // On the flush thread: starts the wait for the pending write unless one is running.
    void startFlushLoop();
    QCoro::Task<void> flushWhenDue();

    QString m_fileURL;
    std::chrono::milliseconds m_saveDelay;

    std::recursive_mutex m_storeMutex;
    QHash<QString, UploadState> m_store;

    // Serialises whole-document writes so a later write always carries a later state.
    std::mutex m_writeMutex;

    std::mutex m_timerMutex;
    // When the pending write is due, by the shared Clock; nullopt when nothing waits to be written.
    std::optional<QDateTime> m_saveDeadline;
    bool m_stopping = false;

    QThread m_flushThread;
    // Lives on the flush thread; deleted once that thread has finished.
    std::unique_ptr<QObject> m_flushContext;
    // Touched on the flush thread only.
    bool m_flushLoopRunning = false;
    // Cancelled when the store goes away, ending the flush loop's wait.
    CancellationToken m_stop;
};

} // namespace tarnwick
