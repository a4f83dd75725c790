#include "app/engine/bookmarks/folder_bookmark_error.h"

#include <cstring>

namespace tarnwick {

FolderBookmarkError::FolderBookmarkError(Case errorCase, const QString& description)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), description)
{
}

FolderBookmarkError FolderBookmarkError::cannotCreate(const QString& path, int errorNumber)
{
    return FolderBookmarkError(Case::cannotCreate,
        QStringLiteral("The folder “%1” cannot be bookmarked: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errorNumber))));
}

FolderBookmarkError FolderBookmarkError::invalidData()
{
    return FolderBookmarkError(Case::invalidData, QStringLiteral("The bookmark data is not valid."));
}

} // namespace tarnwick
