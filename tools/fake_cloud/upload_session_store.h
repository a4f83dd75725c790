#pragma once

#include "tools/fake_cloud/upload_staging.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

// An unfinished (or just finished) upload session of any provider. Chunk requests of one session are served one
// at a time under `mutex`; the fields below it are guarded by it.
struct UploadSession {
    QString id;
    QString provider; // "drive", …
    QString accountId;
    QString clientId;
    QStringList scopes; // of the token that opened the session
    qint64 createdMs = 0;

    std::mutex mutex;
    QString targetFileId; // an update; empty for a new file
    QJsonObject metadata; // what the initiation request asked for
    std::optional<qint64> declaredLength;
    QString declaredType;
    QString fields; // the response selector asked for at initiation
    int expiredStatus = 0; // 404 or 410 once expired
    bool completed = false;
    int completedStatus = 0;
    QString resultFileId;
    std::unique_ptr<UploadStaging> staging;
};

// The open upload sessions. With a data folder, the session bytes live in "<data>/uploads/<id>" and the sessions
// survive a restart of the fake.
class UploadSessionStore {
public:
    // An empty directory keeps session bytes in memory.
    explicit UploadSessionStore(QString directory);

    std::shared_ptr<UploadSession> create(
        const QString& provider, const QString& accountId, const QString& clientId, const QStringList& scopes);
    std::shared_ptr<UploadSession> find(const QString& id) const;
    // Marks one session (or, with an empty id, every open one) expired; returns how many.
    int expire(const QString& id, int status);
    void remove(const QString& id);
    QJsonArray describe() const;

    QJsonArray save() const;
    void load(const QJsonArray& sessions);
    void clear();

private:
    std::unique_ptr<UploadStaging> stagingFor(const QString& id) const;

    QString m_directory;
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<UploadSession>> m_sessions;
};

} // namespace tarnwick::fakecloud
