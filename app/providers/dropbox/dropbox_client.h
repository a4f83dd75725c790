#pragma once

#include "app/providers/dropbox/dropbox_metadata.h"
#include "core/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class ProviderResponseSink;

// Dropbox API v2 for one access token: the routes the provider uses, over the one request path that applies the
// Endpoints table (addresses and TLS). RPC routes go to the API host with JSON arguments in the body; content routes
// go to the content host with their arguments in "Dropbox-API-Arg", written header-safe.
//
// Every call sends one request and throws DropboxClientError when it fails: an answer outside 2xx, no answer, an
// answer that cannot be read. A call whose answer carries no result (JSON null, a missing member) gives nothing.
// Use it on one thread; a client keeps nothing between calls but its token.
class DropboxClient {
public:
    // Bytes of the request body sent so far, and their total.
    using TransferProgress = std::function<void(qint64 completed, qint64 total)>;

    static constexpr int defaultTimeoutMilliseconds = 60000;

    explicit DropboxClient(QString accessToken, int timeoutMilliseconds = defaultTimeoutMilliseconds);

    // Once `cancellation` is cancelled, the request in flight is aborted and every call fails with
    // StorageError::cancelled().
    void setCancellation(CancellationToken cancellation) { m_cancellation = std::move(cancellation); }

    // "users/get_current_account".
    QCoro::Task<std::optional<DropboxAccount>> getCurrentAccount();
    // "files/list_folder": the direct children of `path` ("" is the account root), deleted items left out,
    // mounted folders and non-downloadable files included, Dropbox's page size.
    QCoro::Task<std::optional<DropboxFolderPage>> listFolder(QString path);
    QCoro::Task<std::optional<DropboxFolderPage>> listFolderContinue(QString cursor);
    QCoro::Task<std::optional<DropboxMetadata>> getMetadata(QString path);
    // "files/create_folder_v2" without renaming; the created folder.
    QCoro::Task<std::optional<DropboxMetadata>> createFolder(QString path);
    // "files/delete_v2"; a folder goes with everything in it.
    QCoro::Task<std::optional<DropboxMetadata>> deleteItem(QString path);
    // "files/list_revisions" in path mode, newest first.
    QCoro::Task<std::optional<QList<DropboxMetadata>>> listRevisions(QString path, int limit);
    // "files/download" of `path` ("/…" or "rev:…"), handed to `sink` as it arrives.
    QCoro::Task<void> download(QString path, std::shared_ptr<ProviderResponseSink> sink);
    // "files/upload" in overwrite mode.
    QCoro::Task<std::optional<DropboxMetadata>> upload(QString path, QByteArray content, TransferProgress progress);
    // "files/upload_session/start" of a concurrent session, without data; its session id.
    QCoro::Task<std::optional<QString>> startConcurrentSession();
    // "files/upload_session/append_v2" at `offset`; `close` makes it the last append.
    QCoro::Task<void> appendToSession(QString sessionId, qint64 offset, bool close, QByteArray content);
    // "files/upload_session/finish" at `offset`, storing the file at `path` in overwrite mode.
    QCoro::Task<std::optional<DropboxMetadata>> finishSession(QString sessionId, qint64 offset, QString path);

    // Any RPC route ("files/list_folder") with these arguments (null: none); the answer's JSON.
    QCoro::Task<QJsonValue> rpc(QString route, QJsonValue arguments);
    // Any content upload route; the answer's JSON.
    QCoro::Task<QJsonValue> uploadContent(
        QString route, QJsonObject arguments, QByteArray content, TransferProgress progress = {});
    // Any content download route; the content.
    QCoro::Task<QByteArray> downloadContent(QString route, QJsonObject arguments);

    // Compact JSON in which every character above 0x7E is written as a \uXXXX escape, as HTTP headers need.
    static QByteArray headerSafe(const QJsonObject& arguments);

private:
    struct Answer;
    enum class Host { api, content };

    QCoro::Task<Answer> send(Host host, QString route, QByteArray argumentHeader, QByteArray contentType,
        QByteArray body, TransferProgress progress, std::shared_ptr<ProviderResponseSink> sink);

    QString m_accessToken;
    int m_timeoutMilliseconds;
    CancellationToken m_cancellation;
};

} // namespace tarnwick
