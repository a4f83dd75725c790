#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace tarnwick {

// Where one file's upload goes: over the remote file its mapping row names, over a file of the same name found in
// the target folder, or into a new remote file.
struct UploadTarget {
    struct Existing {
        QString remoteID;
        std::optional<QString> etag;
    };
    struct Relinked {
        QString remoteID;
    };
    struct None { };

    std::variant<Existing, Relinked, None> value = None {};

    // The remote file to replace; nothing for a new file.
    std::optional<QString> remoteID() const;
    // The entity tag to send; only a target from the mapping row has one.
    std::optional<QString> etag() const;
    bool isExisting() const { return std::holds_alternative<Existing>(value); }
    bool isRelinked() const { return std::holds_alternative<Relinked>(value); }
};

} // namespace tarnwick
