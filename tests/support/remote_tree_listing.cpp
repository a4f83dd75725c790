#include "tests/support/remote_tree_listing.h"

#include <QJsonArray>

namespace tarnwick::test {
namespace {

void list(const QJsonObject& folder, const QString& prefix, QStringList& lines)
{
    for (const QJsonValue& value : folder.value(QStringLiteral("children")).toArray()) {
        const QJsonObject child = value.toObject();
        const QString path = prefix + child.value(QStringLiteral("name")).toString();
        if (child.value(QStringLiteral("folder")).toBool()) {
            lines.append(path + u'/');
            list(child, path + u'/', lines);
            continue;
        }
        // Dropbox keeps "revisions", Box "versions".
        const qsizetype versions = child.value(QStringLiteral("revisions")).toArray().size()
            + child.value(QStringLiteral("versions")).toArray().size();
        lines.append(
            QStringLiteral("%1 %2 x%3").arg(path).arg(child.value(QStringLiteral("size")).toInteger()).arg(versions));
    }
}

} // namespace

QStringList remoteTreeListing(const QJsonObject& folder)
{
    QStringList lines;
    list(folder, QString(), lines);
    lines.sort();
    return lines;
}

} // namespace tarnwick::test
