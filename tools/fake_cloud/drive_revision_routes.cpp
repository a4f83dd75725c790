#include "tools/fake_cloud/drive_revision_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/drive_media.h"
#include "tools/fake_cloud/drive_model.h"
#include "tools/fake_cloud/page_token.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

const QString defaultListFields = QStringLiteral("kind,nextPageToken,revisions(kind,id,mimeType,modifiedTime)");
const QString defaultRevisionFields = QStringLiteral("kind,id,mimeType,modifiedTime");

enum class Lookup { Found, NoFile, NoRevisions, NoRevision };

void revisionsNotSupported(Exchange& exchange)
{
    driveErrors::write(
        exchange, 403, QStringLiteral("revisionsNotSupported"), QStringLiteral("The file does not support revisions."));
}

} // namespace

void DriveRevisionRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/drive/v3/files/([^/]+)/revisions", "drive.revisions.list",
        [this](Exchange& exchange) { list(exchange); }, errors);
    router.add(
        host, "GET", "/drive/v3/files/([^/]+)/revisions/([^/]+)", "drive.revisions.get",
        [this](Exchange& exchange) { get(exchange); }, errors);
    router.add(
        host, "DELETE", "/drive/v3/files/([^/]+)/revisions/([^/]+)", "drive.revisions.delete",
        [this](Exchange& exchange) { remove(exchange); }, errors);
}

void DriveRevisionRoutes::list(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<FieldMask> mask
        = drive::fieldsParameter(exchange, drive::revisionListSchema(), defaultListFields);
    if (!mask)
        return;
    qint64 pageSize = 200;
    if (exchange.hasParam("pageSize")) {
        bool ok = false;
        pageSize = QString::fromStdString(exchange.param("pageSize")).toLongLong(&ok);
        if (!ok || pageSize < 1 || pageSize > 1000) {
            driveErrors::invalidValue(exchange, QStringLiteral("pageSize"));
            return;
        }
    }
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString queryKey = caller->accountId + QStringLiteral("\nrevisions\n") + fileId;
    qint64 offset = 0;
    if (exchange.hasParam("pageToken")) {
        const std::optional<qint64> fromToken
            = pageToken::read(QString::fromStdString(exchange.param("pageToken")), queryKey);
        if (!fromToken) {
            driveErrors::invalidValue(exchange, QStringLiteral("pageToken"));
            return;
        }
        offset = *fromToken;
    }

    QJsonObject reply;
    const Lookup lookup = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const Item* item = drive::find(tree, fileId, *caller);
        if (!item)
            return Lookup::NoFile;
        if (!drive::hasContent(*item))
            return Lookup::NoRevisions;
        QJsonArray revisions;
        const qint64 count = static_cast<qint64>(item->revisions.size());
        const qint64 end = std::min(count, offset + pageSize);
        for (qint64 i = offset; i < end; ++i)
            revisions.append(drive::revisionResource(*item, item->revisions[static_cast<size_t>(i)]));
        reply = { { QStringLiteral("kind"), QStringLiteral("drive#revisionList") },
            { QStringLiteral("revisions"), revisions } };
        if (end < count)
            reply.insert(QStringLiteral("nextPageToken"), pageToken::make(end, queryKey));
        return Lookup::Found;
    });
    if (lookup == Lookup::NoFile)
        driveErrors::notFound(exchange, fileId);
    else if (lookup == Lookup::NoRevisions)
        revisionsNotSupported(exchange);
    else
        exchange.respondJson(200, mask->apply(reply));
}

void DriveRevisionRoutes::get(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::string alt = exchange.hasParam("alt") ? exchange.param("alt") : std::string("json");
    if (alt != "json" && alt != "media") {
        driveErrors::invalidValue(exchange, QStringLiteral("alt"));
        return;
    }
    std::optional<FieldMask> mask;
    if (alt == "json") {
        mask = drive::fieldsParameter(exchange, drive::revisionSchema(), defaultRevisionFields);
        if (!mask)
            return;
    }
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString revisionId = QString::fromStdString(exchange.pathPart(2));

    QJsonObject resource;
    std::optional<BlobStore::Content> content;
    QString mediaType;
    const Lookup lookup = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const Item* item = drive::find(tree, fileId, *caller);
        if (!item)
            return Lookup::NoFile;
        if (!drive::hasContent(*item))
            return Lookup::NoRevisions;
        for (const Revision& revision : item->revisions) {
            if (revision.id != revisionId)
                continue;
            resource = drive::revisionResource(*item, revision);
            if (alt == "media") {
                content = m_state.blobs.open(revision.blobId);
                mediaType = revision.mimeType.isEmpty() ? item->mimeType : revision.mimeType;
            }
            return Lookup::Found;
        }
        return Lookup::NoRevision;
    });
    switch (lookup) {
    case Lookup::NoFile:
        driveErrors::notFound(exchange, fileId);
        return;
    case Lookup::NoRevisions:
        revisionsNotSupported(exchange);
        return;
    case Lookup::NoRevision:
        driveErrors::revisionNotFound(exchange, revisionId);
        return;
    case Lookup::Found:
        if (alt == "media") {
            if (content)
                respondWithBlob(exchange, *content, mediaType);
            else
                driveErrors::revisionNotFound(exchange, revisionId);
        } else {
            exchange.respondJson(200, mask->apply(resource));
        }
        return;
    }
}

void DriveRevisionRoutes::remove(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString revisionId = QString::fromStdString(exchange.pathPart(2));
    enum class Outcome { Deleted, NoFile, NoRevisions, NoRevision, LastOne, Denied };
    QString blob;
    const Outcome outcome = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        Item* item = drive::find(tree, fileId, *caller);
        if (!item)
            return Outcome::NoFile;
        if (!drive::hasContent(*item))
            return Outcome::NoRevisions;
        if (!drive::canWriteSpace(item->space, *caller))
            return Outcome::Denied;
        const auto it = std::find_if(item->revisions.begin(), item->revisions.end(),
            [&](const Revision& revision) { return revision.id == revisionId; });
        if (it == item->revisions.end())
            return Outcome::NoRevision;
        if (item->revisions.size() == 1)
            return Outcome::LastOne;
        blob = it->blobId;
        item->revisions.erase(it);
        ++item->version;
        return Outcome::Deleted;
    });
    switch (outcome) {
    case Outcome::NoFile:
        driveErrors::notFound(exchange, fileId);
        return;
    case Outcome::NoRevisions:
        revisionsNotSupported(exchange);
        return;
    case Outcome::NoRevision:
        driveErrors::revisionNotFound(exchange, revisionId);
        return;
    case Outcome::LastOne:
        driveErrors::write(exchange, 403, QStringLiteral("cannotDeleteOnlyRevision"),
            QStringLiteral("The last remaining revision of a file cannot be deleted."));
        return;
    case Outcome::Denied:
        driveErrors::insufficientPermissions(exchange);
        return;
    case Outcome::Deleted:
        m_state.blobs.remove(blob);
        m_state.persistence.markDirty();
        exchange.respondEmpty(204);
        return;
    }
}

} // namespace tarnwick::fakecloud
