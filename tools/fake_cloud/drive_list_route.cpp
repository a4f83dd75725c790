#include "tools/fake_cloud/drive_list_route.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/drive_model.h"
#include "tools/fake_cloud/drive_query.h"
#include "tools/fake_cloud/page_token.h"

#include <QJsonArray>

#include <algorithm>

namespace tarnwick::fakecloud {

namespace {

const QString defaultListFields = QStringLiteral("kind,incompleteSearch,nextPageToken,files(kind,id,name,mimeType)");

struct SortKey {
    QString field;
    bool descending = false;
};

std::optional<std::vector<SortKey>> parseOrderBy(const QString& text)
{
    std::vector<SortKey> keys;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList words = part.trimmed().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2)
            return std::nullopt;
        SortKey key { words[0], false };
        if (words.size() == 2) {
            if (words[1].compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0)
                key.descending = true;
            else if (words[1].compare(QLatin1String("asc"), Qt::CaseInsensitive) != 0)
                return std::nullopt;
        }
        static const QStringList known { QStringLiteral("createdTime"), QStringLiteral("folder"),
            QStringLiteral("modifiedByMeTime"), QStringLiteral("modifiedTime"), QStringLiteral("name"),
            QStringLiteral("name_natural"), QStringLiteral("quotaBytesUsed"), QStringLiteral("recency"),
            QStringLiteral("sharedWithMeTime"), QStringLiteral("starred"), QStringLiteral("viewedByMeTime") };
        if (!known.contains(key.field))
            return std::nullopt;
        keys.push_back(key);
    }
    return keys;
}

// <0, 0, >0 like a three-way comparison, for one sort key.
int compareBy(const SortKey& key, const Item& a, const Item& b)
{
    const auto threeWay = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (key.field == QLatin1String("createdTime"))
        return threeWay(a.createdMs, b.createdMs);
    if (key.field == QLatin1String("name") || key.field == QLatin1String("name_natural"))
        return a.name.compare(b.name, Qt::CaseInsensitive);
    if (key.field == QLatin1String("folder"))
        return threeWay(b.folder, a.folder); // folders first
    if (key.field == QLatin1String("quotaBytesUsed")) {
        const qint64 sizeA = a.revisions.empty() ? 0 : a.revisions.back().size;
        const qint64 sizeB = b.revisions.empty() ? 0 : b.revisions.back().size;
        return threeWay(sizeA, sizeB);
    }
    if (key.field == QLatin1String("starred"))
        return 0;
    return threeWay(a.modifiedMs, b.modifiedMs);
}

} // namespace

void DriveListRoute::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/drive/v3/files", "drive.files.list", [this](Exchange& exchange) { list(exchange); }, errors);
}

void DriveListRoute::list(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;

    const QString spacesText
        = exchange.hasParam("spaces") ? QString::fromStdString(exchange.param("spaces")) : drive::driveSpace;
    const QStringList spaces = spacesText.split(u',', Qt::SkipEmptyParts);
    for (const QString& space : spaces) {
        if (space != drive::driveSpace && space != drive::appDataSpace && space != QLatin1String("photos")) {
            driveErrors::invalidValue(exchange, QStringLiteral("spaces"));
            return;
        }
    }
    if (spaces.isEmpty()) {
        driveErrors::invalidValue(exchange, QStringLiteral("spaces"));
        return;
    }
    if (spaces.contains(drive::appDataSpace) && !caller->seesAppData) {
        driveErrors::write(exchange, 403, QStringLiteral("insufficientScopes"),
            QStringLiteral("The granted scopes do not allow use of the Application Data folder."));
        return;
    }

    const QString queryText = QString::fromStdString(exchange.param("q"));
    std::optional<DriveQuery> query;
    if (!queryText.trimmed().isEmpty()) {
        QString error;
        query = DriveQuery::parse(queryText, error);
        if (!query) {
            driveErrors::invalidValue(exchange, QStringLiteral("q"), QStringLiteral("Invalid Value"));
            return;
        }
    }

    const QString orderText = QString::fromStdString(exchange.param("orderBy"));
    const std::optional<std::vector<SortKey>> order = parseOrderBy(orderText);
    if (!order) {
        driveErrors::invalidValue(exchange, QStringLiteral("orderBy"));
        return;
    }

    qint64 pageSize = 100;
    if (exchange.hasParam("pageSize")) {
        bool ok = false;
        pageSize = QString::fromStdString(exchange.param("pageSize")).toLongLong(&ok);
        if (!ok || pageSize < 1 || pageSize > 1000) {
            driveErrors::invalidValue(exchange, QStringLiteral("pageSize"),
                QStringLiteral("Invalid value '%1'. Values must be within the range: [1, 1000]")
                    .arg(QString::fromStdString(exchange.param("pageSize"))));
            return;
        }
    }

    const QString queryKey = caller->accountId + u'\n' + queryText + u'\n' + spacesText + u'\n' + orderText;
    qint64 offset = 0;
    if (exchange.hasParam("pageToken")) {
        const std::optional<qint64> fromToken
            = pageToken::read(QString::fromStdString(exchange.param("pageToken")), queryKey);
        if (!fromToken) {
            driveErrors::invalidValue(exchange, QStringLiteral("pageToken"));
            return;
        }
        offset = *fromToken;
    }

    const std::optional<FieldMask> mask = drive::fieldsParameter(exchange, drive::fileListSchema(), defaultListFields);
    if (!mask)
        return;

    QJsonObject reply = m_state.trees.withTree(drive::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const DriveQuery::Context context {
            [&tree](const Item& item) { return drive::effectivelyTrashed(tree, item); },
            [&tree](const QString& id) { return drive::resolveAlias(tree, id); },
        };
        std::vector<const Item*> matches;
        for (const auto& [id, item] : tree.items) {
            if (drive::isRoot(tree, id) || !spaces.contains(item.space) || !drive::canSee(item, *caller))
                continue;
            if (query && !query->matches(item, context))
                continue;
            matches.push_back(&item);
        }
        std::sort(matches.begin(), matches.end(), [&](const Item* a, const Item* b) {
            for (const SortKey& key : *order) {
                const int result = compareBy(key, *a, *b);
                if (result != 0)
                    return key.descending ? result > 0 : result < 0;
            }
            return a->sequence < b->sequence;
        });

        QJsonArray files;
        const qint64 end = std::min<qint64>(offset + pageSize, static_cast<qint64>(matches.size()));
        for (qint64 i = offset; i < end; ++i)
            files.append(drive::fileResource(tree, *matches[static_cast<size_t>(i)]));
        QJsonObject result { { QStringLiteral("kind"), QStringLiteral("drive#fileList") },
            { QStringLiteral("incompleteSearch"), false }, { QStringLiteral("files"), files } };
        if (end < static_cast<qint64>(matches.size()))
            result.insert(QStringLiteral("nextPageToken"), pageToken::make(end, queryKey));
        return result;
    });
    exchange.respondJson(200, mask->apply(reply));
}

} // namespace tarnwick::fakecloud
