#pragma once

#include "core/error.h"

namespace tarnwick {

// A folder bookmark that cannot be made (the folder cannot be looked at) or read back (the bytes are damaged).
class FolderBookmarkError : public Error {
public:
    static constexpr auto domainName = "FolderBookmark";

    enum class Case { cannotCreate, invalidData };

    static FolderBookmarkError cannotCreate(const QString& path, int errorNumber);
    static FolderBookmarkError invalidData();

    Case errorCase() const { return static_cast<Case>(code()); }

private:
    FolderBookmarkError(Case errorCase, const QString& description);
};

} // namespace tarnwick
