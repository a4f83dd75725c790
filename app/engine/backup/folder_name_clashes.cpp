/*
 * Groups a folder's entries by the provider's case-blind remote name and picks one survivor for
 * each group that has more than one entry. The other entries in the group are returned, each with
 * an error that names the survivor. The survivor is the first entry, in sorted order, whose
 * mapping row shows it was backed up to this provider under the same root. If none has such a row,
 * index 0 of the sorted group is kept.
 */
#include "app/engine/backup/folder_name_clashes.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/mapping/file_mapping_store.h"
#include "core/storage/provider_name_rule.h"

#include <QMap>

#include <algorithm>

namespace tarnwick {

namespace {

// Whether the file was backed up to this provider before: its row, recorded under this root, names the provider.
QCoro::Task<bool> wasBackedUp(QFileInfo entry, QString provider, QString relativeTo, QString rootID)
{
    // A folder never counts as backed up before, so it is kept only as the first name when no file
    // in its group has a row.
    if (entry.isDir())
        co_return false;
    auto looking = FileMappingStore::shared().mappingAsync(
        FileMappingStore::canonicalPath(entry.filePath()), FileMappingStore::canonicalPath(relativeTo), rootID);
    const std::optional<FileMapping> row = co_await std::move(looking);
    co_return row && !row->isFolder && row->providerID == provider;
}

} // namespace

std::exception_ptr FolderNameClashes::reason(StorageProviderIdentifier provider, const QString& kept)
{
    return std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::badRequest,
        QStringLiteral("\"%1\" is here too: %2 cannot keep two names that differ only in letter case")
            .arg(kept, provider.displayName())));
}

QCoro::Task<std::vector<FolderNameClashes::LeftOut>> FolderNameClashes::find(
    QFileInfoList entries, StorageProviderIdentifier provider, QString relativeTo, QString rootID)
{
    std::vector<LeftOut> leftOut;
    // Returns an empty list without grouping when the provider's name rule does not ignore case.
    if (!ProviderNameRule::ignoresCase(provider))
        co_return leftOut;
    QMap<QString, QFileInfoList> byRemoteName;
    for (const QFileInfo& entry : entries) {
        // Only what the walk backs up takes a remote name: a link or a device file never does.
        if (!entry.isSymLink() && (entry.isFile() || entry.isDir()))
            byRemoteName[ProviderNameRule::key(provider, entry.fileName())].append(entry);
    }
    // Taken by value so the group can be sorted in place; QString's < compares UTF-16 code units,
    // and 'R' (0x52) comes before 'r' (0x72), so "README" sorts before "readme".
    for (QFileInfoList group : byRemoteName) {
        if (group.size() < 2)
            continue;
        std::sort(group.begin(), group.end(),
            [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        qsizetype kept = 0;
        // Rows are checked one at a time in sorted order, and the scan stops at the first hit.
        for (qsizetype index = 0; index < group.size(); ++index) {
            auto checking = wasBackedUp(group.at(index), provider.rawValue(), relativeTo, rootID);
            if (co_await std::move(checking)) {
                kept = index;
                break;
            }
        }
        for (qsizetype index = 0; index < group.size(); ++index) {
            if (index != kept)
                leftOut.push_back(LeftOut { group.at(index), reason(provider, group.at(kept).fileName()) });
        }
    }
    co_return leftOut;
}

} // namespace tarnwick
