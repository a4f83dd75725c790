#pragma once

#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_path.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;
class Exchange;

// Where and how an upload is stored: the arguments of "files/upload" and the "commit" of an upload session's finish.
struct DropboxCommitInfo {
    enum class Mode { Add, Overwrite, Update };
    DropboxPath path;
    Mode mode = Mode::Add;
    QString updateRev; // Update: the rev the client last saw
    bool autorename = false;
    std::optional<qint64> clientModifiedMs;
    bool strictConflict = false;

    // The fields of a commit; a route adds its own ones (content_hash, close, …) next to them.
    static constexpr DropboxArg fields[] = { { "path", DropboxArgType::String, true },
        { "mode", DropboxArgType::Union }, { "autorename", DropboxArgType::Boolean },
        { "client_modified", DropboxArgType::String }, { "mute", DropboxArgType::Boolean },
        { "property_groups", DropboxArgType::List }, { "strict_conflict", DropboxArgType::Boolean } };

    // Reads the commit fields of `args`. Bad values are answered 400 (naming `where`, such as "request body") and
    // give nullopt; a malformed path is no 400 but a write error, reported by commitDropboxFile.
    static std::optional<DropboxCommitInfo> read(Exchange& exchange, const QJsonObject& args, const QString& where);

    bool malformedPath = false;
};

// Content already in the blob store, with Dropbox's content hash.
struct DropboxStoredContent {
    QString blobId;
    qint64 size = 0;
    QString contentHash;
};

struct DropboxCommitResult {
    QStringList writeError; // the WriteError's chain of tags ("conflict", "file"); empty on success
    QJsonObject metadata; // FileMetadata of the stored file
};

// Stores uploaded content at the commit's path: missing parent folders are created, a file there gets a new
// revision (or, in "add" mode, a conflict unless autorename picks a free name), content identical to the newest
// version changes nothing. Checks the account's quota. On success an unused blob is removed; on a write error the
// blob is left to the caller (an upload session keeps it for another finish).
DropboxCommitResult commitDropboxFile(
    CloudState& state, const QString& accountId, const DropboxCommitInfo& commit, const DropboxStoredContent& content);

} // namespace tarnwick::fakecloud
