#include "app/mapping/file_mapping_database.h"

#include <cstring>

namespace tarnwick {

namespace {

// The rows of a folder's whole subtree sort together: every path that starts with "folder/" lies between
// "folder/" and "folder0" ('0' follows '/'), the texts being compared byte by byte.
const std::string selectSubtreeRange = std::string("SELECT ") + FileMapping::skipCheckColumnList
    + " FROM fileMappings WHERE vaultUID = ? AND canonicalPath >= ? AND canonicalPath < ? AND relativeTo IS ? AND "
      "rootID IS ? ORDER BY canonicalPath";

std::string rangeEnd(std::string prefix)
{
    prefix.back() = '0';
    return prefix;
}

} // namespace

QHash<QString, FileMapping> FileMappingDatabase::fetchSkipCheckChildren(const QString& vaultUID,
    const QString& folderCanonicalPath, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)
{
    QHash<QString, FileMapping> found;
    if (vaultUID.isEmpty() || folderCanonicalPath.isEmpty())
        return found;
    std::string prefix = folderCanonicalPath.toStdString();
    if (prefix.back() != '/')
        prefix += '/';
    const std::string end = rangeEnd(prefix);
    try {
        m_dbWriter->read([&](DatabaseConnection& db) {
            std::optional<std::string> from = prefix;
            while (from) {
                SQLite::Statement& query = db.statement(selectSubtreeRange);
                DatabaseConnection::bind(query, 1, vaultUID);
                query.bind(2, *from);
                query.bind(3, end);
                DatabaseConnection::bind(query, 4, relativeTo);
                DatabaseConnection::bind(query, 5, rootID);
                from.reset();
                while (db.step(query)) {
                    const SQLite::Column path = query.getColumn(0);
                    const auto length = static_cast<std::size_t>(path.getBytes());
                    if (length <= prefix.size())
                        continue;
                    const char* text = path.getText();
                    const auto* slash
                        = static_cast<const char*>(std::memchr(text + prefix.size(), '/', length - prefix.size()));
                    if (slash) {
                        // A row inside a subfolder: its whole subtree is stepped over with a new seek, not read.
                        from = rangeEnd(std::string(text, slash + 1));
                        break;
                    }
                    if (std::optional<FileMapping> mapping = decodeSkipCheckRow(query, vaultUID, relativeTo, rootID)) {
                        const QString key = mapping->canonicalPath;
                        found.insert(key, std::move(*mapping));
                    }
                }
            }
        });
    } catch (...) {
        return {};
    }
    return found;
}

} // namespace tarnwick
