#include "tools/fake_cloud/drive_file_routes.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/drive_media.h"
#include "tools/fake_cloud/drive_model.h"
#include "tools/fake_cloud/json_body.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

const QString defaultFileFields = QStringLiteral("kind,id,name,mimeType");
const QString emptyMd5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

QStringList idList(const std::string& text)
{
    return QString::fromStdString(text).split(u',', Qt::SkipEmptyParts);
}

struct MetadataRequest {
    FieldMask mask;
    QJsonObject body;
};

// The field mask and the checked metadata body of files.create, files.update and files.copy; a bad mask or body is
// answered here.
std::optional<MetadataRequest> readMetadataRequest(Exchange& exchange, bool creating)
{
    std::optional<FieldMask> mask = drive::fieldsParameter(exchange, drive::fileSchema(), defaultFileFields);
    if (!mask)
        return std::nullopt;
    std::optional<QJsonObject> body = readJsonObject(exchange);
    if (!body) {
        driveErrors::parseError(exchange);
        return std::nullopt;
    }
    if (std::optional<drive::Problem> problem = drive::checkMetadata(*body, creating)) {
        problem->report(exchange);
        return std::nullopt;
    }
    return MetadataRequest { std::move(*mask), std::move(*body) };
}

void notDownloadable(Exchange& exchange)
{
    driveErrors::write(exchange, 403, QStringLiteral("fileNotDownloadable"),
        QStringLiteral("Only files with binary content can be downloaded. Use Export with Docs Editors files."),
        QStringLiteral("alt"), QStringLiteral("parameter"));
}

void cannotModifyRoot(Exchange& exchange)
{
    driveErrors::write(exchange, 403, QStringLiteral("insufficientFilePermissions"),
        QStringLiteral("The user does not have sufficient permissions for this file."));
}

} // namespace

void DriveFileRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/drive/v3/files/([^/]+)", "drive.files.get", [this](Exchange& exchange) { get(exchange); },
        errors);
    router.add(
        host, "POST", "/drive/v3/files", "drive.files.create", [this](Exchange& exchange) { create(exchange); },
        errors);
    router.add(
        host, "PATCH", "/drive/v3/files/([^/]+)", "drive.files.update",
        [this](Exchange& exchange) { update(exchange); }, errors);
    router.add(
        host, "DELETE", "/drive/v3/files/([^/]+)", "drive.files.delete",
        [this](Exchange& exchange) { remove(exchange); }, errors);
    router.add(
        host, "POST", "/drive/v3/files/([^/]+)/copy", "drive.files.copy",
        [this](Exchange& exchange) { copy(exchange); }, errors);
}

void DriveFileRoutes::get(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    // Drive v3 downloads a revision through revisions.get; files.get has no revisionId parameter, and a client that
    // sends one would otherwise get the head revision without noticing.
    if (exchange.hasParam("revisionId")) {
        driveErrors::invalidValue(exchange, QStringLiteral("revisionId"),
            QStringLiteral("files.get takes no revisionId; download a revision with "
                           "GET /drive/v3/files/{fileId}/revisions/{revisionId}?alt=media"));
        return;
    }
    const std::string alt = exchange.hasParam("alt") ? exchange.param("alt") : std::string("json");
    if (alt != "json" && alt != "media") {
        driveErrors::invalidValue(exchange, QStringLiteral("alt"));
        return;
    }
    const QString fileId = QString::fromStdString(exchange.pathPart(1));

    if (alt == "media") {
        std::optional<BlobStore::Content> content;
        QString mediaType;
        const bool found = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
            drive::ensureRoots(tree);
            const Item* item = drive::find(tree, fileId, *caller);
            if (!item)
                return false;
            if (drive::hasContent(*item) && !item->revisions.empty()) {
                content = m_state.blobs.open(item->revisions.back().blobId);
                mediaType = item->mimeType;
            }
            return true;
        });
        if (!found)
            driveErrors::notFound(exchange, fileId);
        else if (!content)
            notDownloadable(exchange);
        else
            respondWithBlob(exchange, *content, mediaType);
        return;
    }

    const std::optional<FieldMask> mask = drive::fieldsParameter(exchange, drive::fileSchema(), defaultFileFields);
    if (!mask)
        return;
    const std::optional<QJsonObject> resource
        = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
              drive::ensureRoots(tree);
              const Item* item = drive::find(tree, fileId, *caller);
              return item ? std::optional(drive::fileResource(tree, *item)) : std::nullopt;
          });
    if (!resource)
        driveErrors::notFound(exchange, fileId);
    else
        exchange.respondJson(200, mask->apply(*resource));
}

void DriveFileRoutes::create(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    if (exchange.hasParam("uploadType")) {
        driveErrors::badRequest(
            exchange, QStringLiteral("Media upload requests must be sent to the /upload/drive/v3/files URL path."));
        return;
    }
    const std::optional<MetadataRequest> request = readMetadataRequest(exchange, true);
    if (!request)
        return;
    const FieldMask& mask = request->mask;
    const QJsonObject& body = request->body;

    const QString mimeType
        = body.value(QStringLiteral("mimeType")).toString(QStringLiteral("application/octet-stream"));
    const bool folder = mimeType == drive::folderMimeType;
    // A file created from metadata alone is an empty file with one revision.
    const QString emptyBlob = folder ? QString() : m_state.blobs.put(QByteArray());

    std::optional<drive::Problem> problem;
    const QJsonObject resource = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const qint64 now = nowMs();
        Item item;
        item.id = drive::newFileId();
        item.name = QStringLiteral("Untitled");
        item.mimeType = mimeType;
        item.folder = folder;
        item.createdMs = item.modifiedMs = now;
        problem = drive::placeNewItem(tree, item, body, *caller);
        if (problem)
            return QJsonObject();
        drive::applyMetadata(item, body);
        item.version = 1;
        if (drive::hasContent(item)) {
            Revision revision;
            revision.id = drive::newRevisionId();
            revision.blobId = emptyBlob;
            revision.md5 = emptyMd5;
            revision.mimeType = item.mimeType;
            revision.modifiedMs = item.modifiedMs;
            item.revisions.push_back(revision);
        }
        return drive::fileResource(tree, drive::insertItem(tree, std::move(item)));
    });
    if (problem) {
        m_state.blobs.remove(emptyBlob);
        problem->report(exchange);
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, mask.apply(resource));
}

void DriveFileRoutes::update(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<MetadataRequest> request = readMetadataRequest(exchange, false);
    if (!request)
        return;
    const FieldMask& mask = request->mask;
    const QJsonObject& body = request->body;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QStringList adding = idList(exchange.param("addParents"));
    const QStringList removing = idList(exchange.param("removeParents"));

    std::optional<drive::Problem> problem;
    bool rootTouched = false;
    const std::optional<QJsonObject> resource = m_state.trees.withTree(
        drive::provider, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
            drive::ensureRoots(tree);
            Item* item = drive::find(tree, fileId, *caller);
            if (!item)
                return std::nullopt;
            if (drive::isRoot(tree, item->id)) {
                rootTouched = true;
                return QJsonObject();
            }
            if (!drive::canWriteSpace(item->space, *caller)) {
                problem = drive::Problem { 403, QStringLiteral("insufficientPermissions"),
                    QStringLiteral("Request had insufficient authentication scopes.") };
                return QJsonObject();
            }
            QStringList parents = item->parents;
            for (const QString& id : removing)
                parents.removeAll(drive::resolveAlias(tree, id));
            for (const QString& id : adding) {
                const Item* parent = drive::find(tree, id, *caller);
                if (!parent) {
                    problem = drive::Problem { 404, QStringLiteral("notFound"),
                        QStringLiteral("File not found: %1.").arg(id) };
                    return QJsonObject();
                }
                if (!parent->folder || parent->space != item->space) {
                    problem = drive::Problem { 403, QStringLiteral("cannotAddParent"),
                        QStringLiteral("The specified parent cannot hold this file.") };
                    return QJsonObject();
                }
                if (!parents.contains(parent->id))
                    parents.append(parent->id);
            }
            if (parents.size() != 1) {
                problem = drive::Problem { 403, QStringLiteral("cannotAddParent"),
                    QStringLiteral("A file must have exactly one parent; increasing the number of parents is not "
                                   "allowed.") };
                return QJsonObject();
            }
            item->parents = parents;
            drive::applyMetadata(*item, body);
            if (!body.contains(QStringLiteral("modifiedTime")))
                item->modifiedMs = nowMs();
            return drive::fileResource(tree, *item);
        });
    if (!resource)
        driveErrors::notFound(exchange, fileId);
    else if (rootTouched)
        cannotModifyRoot(exchange);
    else if (problem)
        problem->report(exchange);
    else {
        m_state.persistence.markDirty();
        exchange.respondJson(200, mask.apply(*resource));
    }
}

void DriveFileRoutes::remove(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    enum class Outcome { Deleted, Missing, Root, Denied };
    QStringList blobs;
    const Outcome outcome = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const Item* item = drive::find(tree, fileId, *caller);
        if (!item)
            return Outcome::Missing;
        if (drive::isRoot(tree, item->id))
            return Outcome::Root;
        if (!drive::canWriteSpace(item->space, *caller))
            return Outcome::Denied;
        blobs = drive::removeTree(tree, item->id);
        return Outcome::Deleted;
    });
    switch (outcome) {
    case Outcome::Missing:
        driveErrors::notFound(exchange, fileId);
        return;
    case Outcome::Root:
        cannotModifyRoot(exchange);
        return;
    case Outcome::Denied:
        driveErrors::insufficientPermissions(exchange);
        return;
    case Outcome::Deleted:
        for (const QString& blob : blobs)
            m_state.blobs.remove(blob);
        m_state.persistence.markDirty();
        exchange.respondEmpty(204);
        return;
    }
}

void DriveFileRoutes::copy(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<MetadataRequest> request = readMetadataRequest(exchange, true);
    if (!request)
        return;
    const FieldMask& mask = request->mask;
    const QJsonObject& body = request->body;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));

    std::optional<drive::Problem> problem;
    const std::optional<QJsonObject> resource = m_state.trees.withTree(
        drive::provider, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
            drive::ensureRoots(tree);
            const Item* source = drive::find(tree, fileId, *caller);
            if (!source)
                return std::nullopt;
            if (!drive::hasContent(*source) || source->revisions.empty()) {
                problem = drive::Problem { 403, QStringLiteral("cannotCopyFile"),
                    QStringLiteral("This file cannot be copied by the user.") };
                return QJsonObject();
            }
            Item copy;
            copy.id = drive::newFileId();
            copy.name = source->name;
            copy.mimeType = source->mimeType;
            copy.description = source->description;
            copy.propertyBags = source->propertyBags;
            copy.createdMs = copy.modifiedMs = nowMs();
            // Without parents in the request, the copy goes where the source is.
            QJsonObject placement = body;
            if (!placement.contains(QStringLiteral("parents")))
                placement.insert(QStringLiteral("parents"), QJsonArray::fromStringList(source->parents));
            problem = drive::placeNewItem(tree, copy, placement, *caller);
            if (problem)
                return QJsonObject();
            Revision revision = source->revisions.back();
            revision.id = drive::newRevisionId();
            revision.blobId = m_state.blobs.duplicate(revision.blobId);
            revision.modifiedMs = copy.modifiedMs;
            revision.keepForever = false;
            copy.revisions.push_back(revision);
            drive::applyMetadata(copy, body);
            copy.version = 1;
            return drive::fileResource(tree, drive::insertItem(tree, std::move(copy)));
        });
    if (!resource)
        driveErrors::notFound(exchange, fileId);
    else if (problem)
        problem->report(exchange);
    else {
        m_state.persistence.markDirty();
        exchange.respondJson(200, mask.apply(*resource));
    }
}

} // namespace tarnwick::fakecloud
