#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <variant>

namespace tarnwick {

// Where one file's upload goes: over the remote file its mapping row names, over a file of the same name found in
// the target folder, or into a new remote file; or nowhere yet, when the search for that name got no answer.
struct UploadTarget {
    struct Existing {
        QString remoteID;
        std::optional<QString> etag;
    };
    struct Relinked {
        QString remoteID;
    };
    struct None { };
    // The name search failed without saying "not there": a new file could be a second copy of one the search missed.
    struct Undecided {
        std::exception_ptr failure;
    };

    std::variant<Existing, Relinked, None, Undecided> value = None {};

    // The remote file to replace; nothing for a new file.
    std::optional<QString> remoteID() const;
    // The entity tag to send; only a target from the mapping row has one.
    std::optional<QString> etag() const;
    // Why nothing may be sent; null when the target is decided.
    std::exception_ptr undecidedBecause() const;
    bool isExisting() const { return std::holds_alternative<Existing>(value); }
    bool isRelinked() const { return std::holds_alternative<Relinked>(value); }
};

} // namespace tarnwick
