#include "tools/fake_cloud/upload_session_store.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/ids.h"

#include <QDir>

#include <stdexcept>

namespace tarnwick::fakecloud {

UploadSessionStore::UploadSessionStore(QString directory)
    : m_directory(std::move(directory))
{
    if (!m_directory.isEmpty() && !QDir().mkpath(m_directory))
        throw std::runtime_error("cannot create the upload folder " + m_directory.toStdString());
}

std::unique_ptr<UploadStaging> UploadSessionStore::stagingFor(const QString& id) const
{
    return std::make_unique<UploadStaging>(m_directory.isEmpty() ? QString() : m_directory + u'/' + id);
}

std::shared_ptr<UploadSession> UploadSessionStore::create(
    const QString& provider, const QString& accountId, const QString& clientId, const QStringList& scopes)
{
    auto session = std::make_shared<UploadSession>();
    session->id = QStringLiteral("AHxI1n") + randomId(58);
    session->provider = provider;
    session->accountId = accountId;
    session->clientId = clientId;
    session->scopes = scopes;
    session->createdMs = nowMs();
    session->staging = stagingFor(session->id);
    const std::lock_guard lock(m_mutex);
    m_sessions[session->id] = session;
    return session;
}

std::shared_ptr<UploadSession> UploadSessionStore::find(const QString& id) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

int UploadSessionStore::expire(const QString& id, int status)
{
    std::vector<std::shared_ptr<UploadSession>> selected;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [sessionId, session] : m_sessions) {
            if (id.isEmpty() || sessionId == id)
                selected.push_back(session);
        }
    }
    int count = 0;
    for (const auto& session : selected) {
        const std::lock_guard lock(session->mutex);
        if (session->completed || session->expiredStatus != 0)
            continue;
        session->expiredStatus = status;
        session->staging->discard();
        ++count;
    }
    return count;
}

void UploadSessionStore::remove(const QString& id)
{
    std::shared_ptr<UploadSession> session;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return;
        session = it->second;
        m_sessions.erase(it);
    }
    const std::lock_guard lock(session->mutex);
    session->staging->discard();
}

QJsonArray UploadSessionStore::describe() const
{
    std::vector<std::shared_ptr<UploadSession>> sessions;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [id, session] : m_sessions)
            sessions.push_back(session);
    }
    QJsonArray array;
    for (const auto& session : sessions) {
        const std::lock_guard lock(session->mutex);
        QJsonObject json { { QStringLiteral("id"), session->id }, { QStringLiteral("provider"), session->provider },
            { QStringLiteral("accountId"), session->accountId },
            { QStringLiteral("received"), session->staging->size() },
            { QStringLiteral("completed"), session->completed },
            { QStringLiteral("expiredStatus"), session->expiredStatus } };
        if (session->declaredLength)
            json.insert(QStringLiteral("declaredLength"), *session->declaredLength);
        if (!session->resultFileId.isEmpty())
            json.insert(QStringLiteral("fileId"), session->resultFileId);
        array.append(json);
    }
    return array;
}

QJsonArray UploadSessionStore::save() const
{
    std::vector<std::shared_ptr<UploadSession>> sessions;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [id, session] : m_sessions)
            sessions.push_back(session);
    }
    QJsonArray array;
    for (const auto& session : sessions) {
        const std::lock_guard lock(session->mutex);
        session->staging->flush();
        QJsonObject json { { QStringLiteral("id"), session->id }, { QStringLiteral("provider"), session->provider },
            { QStringLiteral("accountId"), session->accountId }, { QStringLiteral("clientId"), session->clientId },
            { QStringLiteral("scopes"), QJsonArray::fromStringList(session->scopes) },
            { QStringLiteral("createdMs"), session->createdMs },
            { QStringLiteral("targetFileId"), session->targetFileId },
            { QStringLiteral("metadata"), session->metadata },
            { QStringLiteral("declaredType"), session->declaredType }, { QStringLiteral("fields"), session->fields },
            { QStringLiteral("expiredStatus"), session->expiredStatus },
            { QStringLiteral("completed"), session->completed },
            { QStringLiteral("completedStatus"), session->completedStatus },
            { QStringLiteral("resultFileId"), session->resultFileId },
            { QStringLiteral("received"), session->staging->size() } };
        if (session->declaredLength)
            json.insert(QStringLiteral("declaredLength"), *session->declaredLength);
        array.append(json);
    }
    return array;
}

void UploadSessionStore::load(const QJsonArray& sessions)
{
    clear();
    const std::lock_guard lock(m_mutex);
    for (const QJsonValue& value : sessions) {
        const QJsonObject json = value.toObject();
        auto session = std::make_shared<UploadSession>();
        session->id = json.value(QStringLiteral("id")).toString();
        session->provider = json.value(QStringLiteral("provider")).toString();
        session->accountId = json.value(QStringLiteral("accountId")).toString();
        session->clientId = json.value(QStringLiteral("clientId")).toString();
        for (const QJsonValue& scope : json.value(QStringLiteral("scopes")).toArray())
            session->scopes.append(scope.toString());
        session->createdMs = json.value(QStringLiteral("createdMs")).toInteger();
        session->targetFileId = json.value(QStringLiteral("targetFileId")).toString();
        session->metadata = json.value(QStringLiteral("metadata")).toObject();
        if (json.contains(QStringLiteral("declaredLength")))
            session->declaredLength = json.value(QStringLiteral("declaredLength")).toInteger();
        session->declaredType = json.value(QStringLiteral("declaredType")).toString();
        session->fields = json.value(QStringLiteral("fields")).toString();
        session->expiredStatus = json.value(QStringLiteral("expiredStatus")).toInt();
        session->completed = json.value(QStringLiteral("completed")).toBool();
        session->completedStatus = json.value(QStringLiteral("completedStatus")).toInt();
        session->resultFileId = json.value(QStringLiteral("resultFileId")).toString();
        session->staging = stagingFor(session->id);
        // Bytes written after the last saved state were never acknowledged; drop them.
        session->staging->truncate(json.value(QStringLiteral("received")).toInteger());
        m_sessions[session->id] = session;
    }
}

void UploadSessionStore::clear()
{
    std::map<QString, std::shared_ptr<UploadSession>> sessions;
    {
        const std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (const auto& [id, session] : sessions) {
        const std::lock_guard lock(session->mutex);
        session->staging->discard();
    }
}

} // namespace tarnwick::fakecloud
