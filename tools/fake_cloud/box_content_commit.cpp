#include "tools/fake_cloud/box_content_commit.h"

#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"

namespace tarnwick::fakecloud {

namespace {

std::optional<box::Problem> checkIn(
    CloudState& state, const BoxCaller& caller, TreeStore::Tree& tree, const BoxUploadTarget& target, qint64 size)
{
    if (target.fileId.isEmpty()) {
        if (std::optional<box::Problem> problem = box::checkName(target.name))
            return problem;
        if (!box::findFolder(tree, target.parentId))
            return box::notFound(QStringLiteral("Could not find the specified resource"));
        if (const Item* conflict = box::childNamed(tree, target.parentId, target.name))
            return box::itemNameInUse(box::itemMini(*conflict));
    } else {
        const Item* file = box::findFile(tree, target.fileId);
        if (!file)
            return box::notFound(QStringLiteral("Could not find the specified resource"));
        if (!target.ifMatch.isEmpty() && target.ifMatch != box::etag(*file))
            return box::preconditionFailed();
        if (!target.name.isEmpty() && target.name != file->name) {
            if (std::optional<box::Problem> problem = box::checkName(target.name))
                return problem;
            if (const Item* conflict = box::childNamed(tree, file->parents.value(0), target.name, file->id))
                return box::itemNameInUse(box::itemMini(*conflict));
        }
    }
    const std::optional<AccountStore::Account> account = state.accounts.account(caller.accountId);
    if (account && account->quotaBytes > 0 && box::usedBytes(tree) + size > account->quotaBytes)
        return box::storageLimitExceeded();
    return std::nullopt;
}

} // namespace

std::optional<box::Problem> checkBoxUploadTarget(
    CloudState& state, const BoxCaller& caller, const BoxUploadTarget& target, qint64 size)
{
    return box::withTree(state.trees, caller.accountId,
        [&](TreeStore::Tree& tree) { return checkIn(state, caller, tree, target, size); });
}

BoxCommitResult commitBoxUpload(CloudState& state, const BoxCaller& caller, const BoxUploadTarget& target,
    const QJsonObject& attributes, const BoxUploadedContent& content)
{
    BoxCommitResult result = box::withTree(state.trees, caller.accountId, [&](TreeStore::Tree& tree) {
        BoxCommitResult outcome;
        outcome.problem = checkIn(state, caller, tree, target, content.size);
        if (outcome.problem)
            return outcome;
        const qint64 now = nowMs();
        Item* file = nullptr;
        if (target.fileId.isEmpty()) {
            Item created;
            created.id = box::newItemId(tree);
            created.name = target.name;
            created.parents = { target.parentId };
            created.createdMs = created.modifiedMs = now;
            // Its first version makes the etag "0".
            created.version = 0;
            file = &box::insertItem(tree, std::move(created));
        } else {
            file = box::findFile(tree, target.fileId);
            if (!target.name.isEmpty())
                file->name = target.name;
        }
        box::applyContentTimes(*file, attributes);
        Revision version;
        version.id = box::newVersionId();
        version.blobId = content.blobId;
        version.size = content.size;
        version.sha1 = content.sha1;
        version.modifiedMs = now;
        version.originalFilename = file->name;
        box::addVersion(*file, std::move(version));
        outcome.resource = box::itemResource(tree, *file, caller.user);
        return outcome;
    });
    if (result.problem)
        state.blobs.remove(content.blobId);
    else
        state.persistence.markDirty();
    return result;
}

} // namespace tarnwick::fakecloud
