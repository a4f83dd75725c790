#include "app/providers/dropbox/dropbox_driver.h"

#include "app/encryption/download_delivery.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_error_classifier.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "app/providers/dropbox/dropbox_retry_policy.h"
#include "app/providers/dropbox/dropbox_token_provider.h"
#include "app/providers/dropbox/dropbox_upload_error.h"
#include "app/services/app_logger.h"
#include "core/storage/provider_child_lookup.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace tarnwick {

namespace {

const QString authenticationText = QStringLiteral("Dropbox authentication failed. Please reconnect in Settings.");

QCoro::Task<QString> tokenFrom(std::shared_ptr<TokenProvider> tokenProvider)
{
    if (!tokenProvider)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Dropbox is not signed in"));
    auto asking = tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    co_return token;
}

QString revisionTime(const std::optional<QDateTime>& time)
{
    return time->toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

bool isNameCharacter(const QString& grapheme)
{
    const char32_t first = grapheme.toUcs4().value(0);
    return QChar::isLetterOrNumber(first) || first == U'_' || first == U'-';
}

// Whether every user-perceived character of `text` is a letter, a digit, "_" or "-"; and how many there are.
std::pair<bool, int> nameLikeCharacters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    bool allNameLike = true;
    int count = 0;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end <= start)
            continue;
        ++count;
        if (!isNameCharacter(text.mid(start, end - start)))
            allNameLike = false;
        start = end;
    }
    return { allNameLike, count };
}

bool containsAnyAuthenticationWord(const QString& text)
{
    const QString lower = text.toLower();
    for (const char* word : { "error 4", "unauthorized", "invalid", "expired", "authentication" }) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

DropboxDriver::DropboxDriver(std::shared_ptr<DropboxAuthProvider> authProvider)
    : m_authProvider(std::move(authProvider))
{
}

QCoro::Task<std::shared_ptr<TokenProvider>> DropboxDriver::tokenProvider()
{
    if (!m_authProvider->heldAccessToken())
        co_return std::shared_ptr<TokenProvider>();
    co_return std::make_shared<DropboxTokenProvider>(m_authProvider);
}

QCoro::Task<bool> DropboxDriver::isSignedIn()
{
    co_return m_authProvider->heldAccessToken().has_value();
}

QCoro::Task<std::optional<QString>> DropboxDriver::userDisplayName()
{
    co_return m_authProvider->accountName();
}

QCoro::Task<std::optional<QString>> DropboxDriver::userEmail()
{
    co_return m_authProvider->accountEmail();
}

QString DropboxDriver::itemPath(const QString& id)
{
    return id.startsWith(u'/') ? id : QString(u'/' + id);
}

QString DropboxDriver::dropboxPath(const std::optional<QString>& parent, const QString& name)
{
    QString trimmed = parent.value_or(QString());
    while (trimmed.startsWith(u'/'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.isEmpty() ? QString(u'/' + name) : QString(u'/' + trimmed + u'/' + name);
}

QString DropboxDriver::listingPath(const std::optional<QString>& id)
{
    if (!id || id->isEmpty() || id->startsWith(QLatin1String("id:")) || !id->startsWith(u'/'))
        return QString();
    const QString rest = id->mid(1);
    if (rest.contains(u'/'))
        return *id;
    const auto [allNameLike, count] = nameLikeCharacters(rest);
    if (count < 20)
        return *id;
    // An opaque token of this shape is an id of another provider's kind, not one of our folder paths.
    return allNameLike ? QString() : *id;
}

bool DropboxDriver::isAuthenticationError(const std::exception& error)
{
    if (const auto* client = dynamic_cast<const DropboxClientError*>(&error))
        return client->isAuthError();
    // The application's own failures say what they are by their case; their reasons quote other texts.
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error))
        return tarnwick->errorCase() == TarnwickError::Case::authFailure
            || (tarnwick->errorCase() == TarnwickError::Case::httpError && tarnwick->status() == 401);
    if (const auto* upload = dynamic_cast<const DropboxUploadError*>(&error))
        return upload->errorCase() == DropboxUploadError::Case::unauthorized;
    if (const auto* described = dynamic_cast<const Error*>(&error))
        return containsAnyAuthenticationWord(described->description());
    return containsAnyAuthenticationWord(QString::fromUtf8(error.what()));
}

QCoro::Task<bool> DropboxDriver::handleAuthError(std::exception_ptr error)
{
    bool authentication = false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        authentication = isAuthenticationError(failure);
    } catch (...) {
    }
    if (!authentication)
        co_return false;
    const std::shared_ptr<DropboxAuthProvider> provider = m_authProvider;
    auto refreshing = provider->tryRefreshFor401();
    const DropboxAuthProvider::RefreshOutcome outcome = co_await std::move(refreshing);
    // Only a renewal Dropbox refused ends the sign-in; without a network the stored session stays for later.
    if (outcome == DropboxAuthProvider::RefreshOutcome::refused) {
        provider->clearInvalidToken();
        AppLogger::log(QStringLiteral("[DropboxDriver] Auth error detected, cleared invalid token"), LogLevel::Info);
    }
    co_return true;
}

QCoro::Task<Error> DropboxDriver::routeFailure(QString prefix, DropboxClientError error)
{
    const std::exception_ptr underlying = std::make_exception_ptr(error);
    auto checking = handleAuthError(underlying);
    const bool authentication = co_await std::move(checking);
    if (authentication)
        co_return makeTarnwickError(TarnwickErrorCode::unauthorized, authenticationText, underlying);
    co_return makeTarnwickError(TarnwickErrorCode::badRequest, prefix + error.description(), underlying);
}

QCoro::Task<QList<FileRevision>> DropboxDriver::listRevisions(
    QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    std::optional<QList<DropboxMetadata>> entries;
    std::optional<DropboxClientError> failure;
    try {
        auto listing = client.listRevisions(itemPath(fileID), 100);
        entries = co_await std::move(listing);
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (failure) {
        auto mapping = routeFailure(QStringLiteral("Dropbox list revisions failed: "), *failure);
        const Error mapped = co_await std::move(mapping);
        throw mapped;
    }
    QList<FileRevision> revisions;
    if (!entries)
        co_return revisions;
    for (const DropboxMetadata& entry : *entries) {
        FileRevision revision;
        revision.id = entry.rev;
        if (entry.serverModified)
            revision.modifiedTime = revisionTime(entry.serverModified);
        revision.size = entry.size;
        revision.originalFilename = entry.name;
        revisions.append(revision);
    }
    co_return revisions;
}

QCoro::Task<QString> DropboxDriver::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    const QString path = dropboxPath(parentID, name);
    std::optional<DropboxMetadata> created;
    std::optional<DropboxClientError> failure;
    try {
        auto creating = client.createFolder(path);
        created = co_await std::move(creating);
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (failure) {
        auto mapping = routeFailure(QStringLiteral("Dropbox create folder failed: "), *failure);
        const Error mapped = co_await std::move(mapping);
        throw mapped;
    }
    co_return created ? created->pathOr(path) : path;
}

QCoro::Task<bool> DropboxDriver::validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    std::optional<DropboxMetadata> found;
    std::optional<DropboxClientError> failure;
    try {
        auto looking = client.getMetadata(itemPath(remoteID));
        found = co_await std::move(looking);
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (!failure)
        co_return found.has_value();
    const QString detail = failure->detail();
    if (detail.contains(QLatin1String("notFound")) || detail.contains(QLatin1String("not_found")))
        co_return false;
    auto mapping = routeFailure(QStringLiteral("Dropbox get metadata failed: "), *failure);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

QCoro::Task<QList<ProviderItem>> DropboxDriver::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    QList<DropboxMetadata> entries;
    std::optional<DropboxClientError> failure;
    try {
        auto listing = client.listFolder(listingPath(parentID));
        std::optional<DropboxFolderPage> page = co_await std::move(listing);
        while (page) {
            entries.append(page->entries);
            if (!page->hasMore)
                break;
            auto continuing = client.listFolderContinue(page->cursor);
            page = co_await std::move(continuing);
        }
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (failure) {
        auto mapping = routeFailure(QStringLiteral("Dropbox folder listing failed: "), *failure);
        const Error mapped = co_await std::move(mapping);
        throw mapped;
    }
    QList<ProviderItem> items;
    items.reserve(entries.size());
    for (const DropboxMetadata& entry : entries) {
        ProviderItem item;
        item.id = entry.pathOr(u'/' + entry.name);
        item.name = entry.name;
        item.isFolder = entry.isFolder();
        if (entry.tag == DropboxMetadata::Tag::file)
            item.size = entry.size;
        items.append(item);
    }
    co_return items;
}

QCoro::Task<void> DropboxDriver::deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    std::optional<DropboxClientError> failure;
    try {
        auto deleting = client.deleteItem(itemPath(remoteID));
        co_await std::move(deleting);
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (failure) {
        auto mapping = routeFailure(QStringLiteral("Dropbox delete failed: "), *failure);
        const Error mapped = co_await std::move(mapping);
        throw mapped;
    }
}

QCoro::Task<void> DropboxDriver::downloadFile(QString fileID, QString destinationPath,
    std::optional<QString> revisionID, std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    DropboxClient client(token);
    const QString path = revisionID && !revisionID->isEmpty() ? QStringLiteral("rev:") + *revisionID : itemPath(fileID);
    if (progress)
        progress(0);
    // The bytes go beside the destination as they arrive, decrypted on the way; whatever arrived goes with a
    // failure, and the destination changes only once the whole file is in.
    const auto delivery = std::make_shared<DownloadDelivery>(destinationPath);
    std::optional<DropboxClientError> failure;
    try {
        auto downloading = client.download(path, delivery);
        co_await std::move(downloading);
    } catch (const DropboxClientError& error) {
        failure = error;
    }
    if (failure) {
        auto mapping = routeFailure(QStringLiteral("Dropbox download failed: "), *failure);
        const Error mapped = co_await std::move(mapping);
        throw mapped;
    }
    if (progress)
        progress(static_cast<double>(delivery->received()));
    auto delivering = runOnWorker([delivery] { delivery->finish(); });
    co_await std::move(delivering);
    AppLogger::log(
        QStringLiteral("[DropboxDriver] Successfully downloaded & decrypted file: ") + fileID, LogLevel::Info);
}

QCoro::Task<std::optional<QString>> DropboxDriver::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto listing = listChildren(std::move(parentID), std::move(tokenProvider));
    const QList<ProviderItem> items = co_await std::move(listing);
    co_return ProviderChildLookup::findFolderID(name, items, providerID());
}

QCoro::Task<std::optional<QString>> DropboxDriver::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto listing = listChildren(std::move(parentID), std::move(tokenProvider));
    const QList<ProviderItem> items = co_await std::move(listing);
    co_return ProviderChildLookup::findFileID(name, items, providerID());
}

QCoro::Task<FileMetadata> DropboxDriver::metadata(QString, std::shared_ptr<TokenProvider>)
{
    throw makeTarnwickError(
        TarnwickErrorCode::notImplemented, QStringLiteral("Dropbox metadata retrieval is not yet implemented"));
    co_return FileMetadata();
}

QCoro::Task<QString> DropboxDriver::copyFolder(QString, QString, std::shared_ptr<TokenProvider>)
{
    throw makeTarnwickError(
        TarnwickErrorCode::notImplemented, QStringLiteral("Dropbox folder copy is not yet implemented"));
    co_return QString();
}

QCoro::Task<bool> DropboxDriver::isInAppDataFolder(QString, std::shared_ptr<TokenProvider>)
{
    co_return false;
}

std::shared_ptr<ProviderErrorClassifier> DropboxDriver::errorClassifier() const
{
    return std::make_shared<DropboxErrorClassifier>();
}

std::shared_ptr<ProviderRetryPolicy> DropboxDriver::retryPolicy() const
{
    return std::make_shared<DropboxRetryPolicy>();
}

QCoro::Task<QString> DropboxDriver::uploadFile(QString filePath, QString parentID,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
    std::optional<QString> etag, std::optional<QString> name, CancellationToken cancellation)
{
    Q_UNUSED(etag);
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    auto client = std::make_shared<DropboxClient>(token);
    const QString path = existingFileID && !existingFileID->isEmpty()
        ? *existingFileID
        : dropboxPath(parentID, name.value_or(QFileInfo(filePath).fileName()));
    std::exception_ptr failure;
    try {
        auto uploading = DropboxResumableUploader::uploadFile(
            filePath, path, token, client, DropboxUploadConfig::driverDefault(), std::move(progress), cancellation);
        const QString stored = co_await std::move(uploading);
        co_return stored;
    } catch (...) {
        failure = std::current_exception();
    }
    auto mapping = uploadFailure(failure);
    const Error mapped = co_await std::move(mapping);
    throw mapped;
}

QCoro::Task<Error> DropboxDriver::uploadFailure(std::exception_ptr failure)
{
    std::optional<DropboxUploadError> upload;
    QString description;
    try {
        std::rethrow_exception(failure);
    } catch (const DropboxUploadError& error) {
        upload = error;
    } catch (...) {
        description = describeCurrentException();
    }
    if (upload) {
        switch (upload->errorCase()) {
        case DropboxUploadError::Case::cannotOpenFile:
            co_return makeTarnwickError(TarnwickErrorCode::badRequest,
                QStringLiteral("Cannot read file: ") + describeException(upload->underlying()), upload->underlying());
        case DropboxUploadError::Case::httpError:
            co_return makeTarnwickError(TarnwickErrorCode::badRequest,
                upload->message().value_or(QStringLiteral("Dropbox upload failed")), failure);
        case DropboxUploadError::Case::unauthorized: {
            auto checking = handleAuthError(failure);
            const bool authentication = co_await std::move(checking);
            co_return makeTarnwickError(TarnwickErrorCode::unauthorized,
                authentication ? authenticationText : QStringLiteral("Dropbox authentication failed."), failure);
        }
        case DropboxUploadError::Case::quotaExceeded:
            co_return makeTarnwickError(
                TarnwickErrorCode::badRequest, QStringLiteral("Dropbox storage quota exceeded."), failure);
        case DropboxUploadError::Case::aborted:
        case DropboxUploadError::Case::unexpectedResponse:
        case DropboxUploadError::Case::invalidSession:
            co_return makeTarnwickError(TarnwickErrorCode::badRequest,
                QStringLiteral("Dropbox upload failed: ") + upload->description(), failure);
        }
    }
    auto checking = handleAuthError(failure);
    const bool authentication = co_await std::move(checking);
    if (authentication)
        co_return makeTarnwickError(TarnwickErrorCode::unauthorized, authenticationText, failure);
    co_return makeTarnwickError(
        TarnwickErrorCode::badRequest, QStringLiteral("Dropbox upload failed: ") + description, failure);
}

} // namespace tarnwick
