#include "tools/fake_cloud/dropbox_file_commit.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_model.h"

namespace tarnwick::fakecloud {

namespace {

bool overQuota(CloudState& state, const QString& accountId, const TreeStore::Tree& tree, qint64 adding)
{
    const std::optional<AccountStore::Account> account = state.accounts.account(accountId);
    return account && account->quotaBytes > 0 && dropbox::usedBytes(tree) + adding > account->quotaBytes;
}

} // namespace

std::optional<DropboxCommitInfo> DropboxCommitInfo::read(
    Exchange& exchange, const QJsonObject& args, const QString& where)
{
    DropboxCommitInfo commit;
    const ParsedDropboxPath parsed
        = DropboxPath::parse(args.value(QStringLiteral("path")).toString(), { false, true, false });
    if (!parsed.patternProblem.isEmpty()) {
        dropboxErrors::badRequest(exchange, QStringLiteral("%1: path: %2").arg(where, parsed.patternProblem));
        return std::nullopt;
    }
    commit.malformedPath = parsed.malformed;
    if (parsed.path)
        commit.path = *parsed.path;

    const QJsonValue mode = args.value(QStringLiteral("mode"));
    const QString tag = mode.isNull() || mode.isUndefined() ? QStringLiteral("add") : unionTag(mode);
    if (tag == QLatin1String("add")) {
        commit.mode = Mode::Add;
    } else if (tag == QLatin1String("overwrite")) {
        commit.mode = Mode::Overwrite;
    } else if (tag == QLatin1String("update") && mode.toObject().value(QStringLiteral("update")).isString()) {
        commit.mode = Mode::Update;
        commit.updateRev = mode.toObject().value(QStringLiteral("update")).toString();
    } else {
        dropboxErrors::badRequest(exchange, QStringLiteral("%1: mode: unknown tag '%2'").arg(where, tag));
        return std::nullopt;
    }
    commit.autorename = args.value(QStringLiteral("autorename")).toBool(false);
    commit.strictConflict = args.value(QStringLiteral("strict_conflict")).toBool(false);
    const QJsonValue clientModified = args.value(QStringLiteral("client_modified"));
    if (clientModified.isString()) {
        const qint64 ms = dropbox::parseTimestamp(clientModified.toString());
        if (ms < 0) {
            dropboxErrors::badRequest(exchange,
                QStringLiteral("%1: client_modified: time data '%2' does not match format '%Y-%m-%dT%H:%M:%SZ'")
                    .arg(where, clientModified.toString()));
            return std::nullopt;
        }
        commit.clientModifiedMs = ms;
    }
    return commit;
}

DropboxCommitResult commitDropboxFile(
    CloudState& state, const QString& accountId, const DropboxCommitInfo& commit, const DropboxStoredContent& content)
{
    using Mode = DropboxCommitInfo::Mode;
    bool blobUsed = false;
    DropboxCommitResult result = state.trees.withTree(dropbox::provider, accountId, [&](TreeStore::Tree& tree) {
        DropboxCommitResult outcome;
        dropbox::ensureRoot(tree);
        dropbox::Placement placement;
        if (commit.malformedPath) {
            placement.writeError = { QStringLiteral("malformed_path") };
        } else if (commit.path.kind == DropboxPath::Kind::Id && commit.path.names.isEmpty()) {
            // An id alone names the file to write.
            placement.existing = dropbox::resolve(tree, commit.path);
            if (!placement.existing || placement.existing->folder)
                placement.writeError = { QStringLiteral("malformed_path") };
            else
                placement.parent = &tree.items.at(placement.existing->parents.first());
        } else {
            placement = dropbox::place(tree, commit.path);
        }
        if (!placement.writeError.isEmpty()) {
            outcome.writeError = placement.writeError;
            return outcome;
        }

        Item* existing = placement.existing;
        if (existing && !existing->folder && !existing->revisions.empty()) {
            const Revision& head = existing->revisions.back();
            const bool identical = dropbox::contentHashOf(*existing, head.id) == content.contentHash;
            const bool revMatches = commit.mode != Mode::Update || head.id == commit.updateRev;
            if (identical && !commit.strictConflict) {
                outcome.metadata = dropbox::metadata(tree, *existing);
                return outcome;
            }
            if (commit.mode == Mode::Add || !revMatches)
                existing = nullptr;
        } else if (existing && existing->folder) {
            existing = nullptr;
        }
        // Something is at the path that this write may not replace.
        if (!existing && placement.existing) {
            if (!commit.autorename) {
                outcome.writeError = { QStringLiteral("conflict"),
                    placement.existing->folder ? QStringLiteral("folder") : QStringLiteral("file") };
                return outcome;
            }
            placement.name = dropbox::freeName(tree, placement.parent->id, placement.name);
        }
        const qint64 replaced = existing ? existing->revisions.back().size : 0;
        if (overQuota(state, accountId, tree, content.size - replaced)) {
            outcome.writeError = { QStringLiteral("insufficient_space") };
            return outcome;
        }

        const qint64 now = nowMs();
        if (!existing) {
            Item file;
            file.id = dropbox::newItemId();
            file.name = placement.name;
            file.parents = { dropbox::createMissingFolders(tree, placement).id };
            file.createdMs = now;
            existing = &dropbox::insertItem(tree, file);
        }
        Revision revision;
        revision.id = dropbox::newRev();
        revision.blobId = content.blobId;
        revision.size = content.size;
        revision.modifiedMs = now;
        revision.originalFilename = existing->name;
        dropbox::setRevisionFacts(*existing, revision.id, content.contentHash, commit.clientModifiedMs.value_or(now));
        existing->modifiedMs = now;
        ++existing->version;
        existing->revisions.push_back(revision);
        blobUsed = true;
        outcome.metadata = dropbox::metadata(tree, *existing);
        return outcome;
    });
    if (result.writeError.isEmpty()) {
        if (!blobUsed)
            state.blobs.remove(content.blobId);
        state.persistence.markDirty();
    }
    return result;
}

} // namespace tarnwick::fakecloud
