#include "tools/fake_cloud/drive_content_commit.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"

namespace tarnwick::fakecloud {

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");

drive::Problem quotaProblem()
{
    return { 403, QStringLiteral("storageQuotaExceeded"),
        QStringLiteral("The user's Drive storage quota has been exceeded.") };
}

drive::Problem notFound(const QString& id)
{
    return { 404, QStringLiteral("notFound"), QStringLiteral("File not found: %1.").arg(id) };
}

bool overQuota(CloudState& state, const QString& accountId, const TreeStore::Tree& tree, qint64 adding)
{
    const std::optional<AccountStore::Account> account = state.accounts.account(accountId);
    return account && account->quotaBytes > 0 && drive::usedBytes(tree) + adding > account->quotaBytes;
}

} // namespace

std::optional<drive::Problem> checkUploadTarget(CloudState& state, const DriveCaller& caller,
    const QString& targetFileId, const QJsonObject& metadata, std::optional<qint64> declaredLength)
{
    if (std::optional<drive::Problem> problem = drive::checkMetadata(metadata, targetFileId.isEmpty()))
        return problem;
    if (metadata.value(QStringLiteral("mimeType")).toString() == drive::folderMimeType)
        return drive::Problem { 400, QStringLiteral("badRequest"), QStringLiteral("A folder cannot have content.") };
    return state.trees.withTree(
        drive::provider, caller.accountId, [&](TreeStore::Tree& tree) -> std::optional<drive::Problem> {
            drive::ensureRoots(tree);
            if (targetFileId.isEmpty()) {
                Item probe;
                if (std::optional<drive::Problem> problem = drive::placeNewItem(tree, probe, metadata, caller))
                    return problem;
            } else {
                const Item* target = drive::find(tree, targetFileId, caller);
                if (!target)
                    return notFound(targetFileId);
                if (!drive::canWriteSpace(target->space, caller))
                    return drive::Problem { 403, QStringLiteral("insufficientPermissions"),
                        QStringLiteral("Request had insufficient authentication scopes.") };
                if (!drive::hasContent(*target))
                    return drive::Problem { 400, QStringLiteral("badRequest"),
                        QStringLiteral("Only files with binary content can be uploaded to.") };
            }
            if (declaredLength && overQuota(state, caller.accountId, tree, *declaredLength))
                return quotaProblem();
            return std::nullopt;
        });
}

CommitResult commitUploadedContent(CloudState& state, const DriveCaller& caller, const QString& targetFileId,
    const QJsonObject& metadata, const UploadedContent& content)
{
    CommitResult result = state.trees.withTree(drive::provider, caller.accountId, [&](TreeStore::Tree& tree) {
        CommitResult outcome;
        drive::ensureRoots(tree);
        if (overQuota(state, caller.accountId, tree, content.size)) {
            outcome.problem = quotaProblem();
            return outcome;
        }

        const qint64 now = nowMs();
        Revision revision;
        revision.id = drive::newRevisionId();
        revision.blobId = content.blobId;
        revision.size = content.size;
        revision.md5 = content.md5;
        revision.modifiedMs = now;
        revision.originalFilename = metadata.value(QStringLiteral("originalFilename")).toString();

        Item* item = nullptr;
        if (targetFileId.isEmpty()) {
            Item created;
            created.id = drive::newFileId();
            created.name = QStringLiteral("Untitled");
            created.createdMs = created.modifiedMs = now;
            if (std::optional<drive::Problem> problem = drive::placeNewItem(tree, created, metadata, caller)) {
                outcome.problem = problem;
                return outcome;
            }
            created.mimeType = !content.mediaType.isEmpty() ? content.mediaType : octetStream;
            item = &drive::insertItem(tree, std::move(created));
            outcome.created = true;
        } else {
            item = drive::find(tree, targetFileId, caller);
            if (!item) {
                outcome.problem = notFound(targetFileId);
                return outcome;
            }
        }
        drive::applyMetadata(*item, metadata);
        if (revision.originalFilename.isEmpty())
            revision.originalFilename = item->name;
        revision.mimeType = item->mimeType;
        drive::addRevision(*item, std::move(revision));
        if (metadata.contains(QStringLiteral("modifiedTime")))
            item->modifiedMs = parseRfc3339(metadata.value(QStringLiteral("modifiedTime")).toString());
        outcome.resource = drive::fileResource(tree, *item);
        return outcome;
    });
    if (result.problem)
        state.blobs.remove(content.blobId);
    else
        state.persistence.markDirty();
    return result;
}

} // namespace tarnwick::fakecloud
