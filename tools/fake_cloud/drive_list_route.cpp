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

// A files.list as its parameters ask for it.
struct ListRequest {
    QString spacesText;
    QStringList spaces;
    QString queryText;
    std::optional<DriveQuery> query;
    QString orderText;
    std::vector<SortKey> order;
    qint64 pageSize = 100;
    qint64 offset = 0;
};

// The "spaces" of a list; nullopt once an unknown space or one the caller may not see was answered.
std::optional<QStringList> readSpaces(Exchange& exchange, const DriveCaller& caller, const QString& spacesText)
{
    const QStringList spaces = spacesText.split(u',', Qt::SkipEmptyParts);
    for (const QString& space : spaces) {
        if (space != drive::driveSpace && space != drive::appDataSpace && space != QLatin1String("photos")) {
            driveErrors::invalidValue(exchange, QStringLiteral("spaces"));
            return std::nullopt;
        }
    }
    if (spaces.isEmpty()) {
        driveErrors::invalidValue(exchange, QStringLiteral("spaces"));
        return std::nullopt;
    }
    if (spaces.contains(drive::appDataSpace) && !caller.seesAppData) {
        driveErrors::write(exchange, 403, QStringLiteral("insufficientScopes"),
            QStringLiteral("The granted scopes do not allow use of the Application Data folder."));
        return std::nullopt;
    }
    return spaces;
}

// What a page token is bound to: a token of another list is refused.
QString pageQueryKey(const DriveCaller& caller, const ListRequest& request)
{
    return caller.accountId + u'\n' + request.queryText + u'\n' + request.spacesText + u'\n' + request.orderText;
}

// "pageSize" and "pageToken"; false once a bad one was answered.
bool readPage(Exchange& exchange, const DriveCaller& caller, ListRequest& request)
{
    if (exchange.hasParam("pageSize")) {
        bool ok = false;
        request.pageSize = QString::fromStdString(exchange.param("pageSize")).toLongLong(&ok);
        if (!ok || request.pageSize < 1 || request.pageSize > 1000) {
            driveErrors::invalidValue(exchange, QStringLiteral("pageSize"),
                QStringLiteral("Invalid value '%1'. Values must be within the range: [1, 1000]")
                    .arg(QString::fromStdString(exchange.param("pageSize"))));
            return false;
        }
    }
    if (!exchange.hasParam("pageToken"))
        return true;
    const std::optional<qint64> fromToken
        = pageToken::read(QString::fromStdString(exchange.param("pageToken")), pageQueryKey(caller, request));
    if (!fromToken) {
        driveErrors::invalidValue(exchange, QStringLiteral("pageToken"));
        return false;
    }
    request.offset = *fromToken;
    return true;
}

// The list's parameters; nullopt once a bad one was answered.
std::optional<ListRequest> readListRequest(Exchange& exchange, const DriveCaller& caller)
{
    ListRequest request;
    request.spacesText
        = exchange.hasParam("spaces") ? QString::fromStdString(exchange.param("spaces")) : drive::driveSpace;
    std::optional<QStringList> spaces = readSpaces(exchange, caller, request.spacesText);
    if (!spaces)
        return std::nullopt;
    request.spaces = *spaces;
    request.queryText = QString::fromStdString(exchange.param("q"));
    if (!request.queryText.trimmed().isEmpty()) {
        QString error;
        request.query = DriveQuery::parse(request.queryText, error);
        if (!request.query) {
            driveErrors::invalidValue(exchange, QStringLiteral("q"), QStringLiteral("Invalid Value"));
            return std::nullopt;
        }
    }
    request.orderText = QString::fromStdString(exchange.param("orderBy"));
    std::optional<std::vector<SortKey>> order = parseOrderBy(request.orderText);
    if (!order) {
        driveErrors::invalidValue(exchange, QStringLiteral("orderBy"));
        return std::nullopt;
    }
    request.order = *order;
    if (!readPage(exchange, caller, request))
        return std::nullopt;
    return request;
}

QJsonObject listPage(TreeStore::Tree& tree, const DriveCaller& caller, const ListRequest& request)
{
    drive::ensureRoots(tree);
    const DriveQuery::Context context {
        [&tree](const Item& item) { return drive::effectivelyTrashed(tree, item); },
        [&tree](const QString& id) { return drive::resolveAlias(tree, id); },
    };
    std::vector<const Item*> matches;
    for (const auto& [id, item] : tree.items) {
        if (drive::isRoot(tree, id) || !request.spaces.contains(item.space) || !drive::canSee(item, caller))
            continue;
        if (request.query && !request.query->matches(item, context))
            continue;
        matches.push_back(&item);
    }
    std::sort(matches.begin(), matches.end(), [&](const Item* a, const Item* b) {
        for (const SortKey& key : request.order) {
            const int result = compareBy(key, *a, *b);
            if (result != 0)
                return key.descending ? result > 0 : result < 0;
        }
        return a->sequence < b->sequence;
    });

    QJsonArray files;
    const qint64 end = std::min<qint64>(request.offset + request.pageSize, static_cast<qint64>(matches.size()));
    for (qint64 i = request.offset; i < end; ++i)
        files.append(drive::fileResource(tree, *matches[static_cast<size_t>(i)]));
    QJsonObject result { { QStringLiteral("kind"), QStringLiteral("drive#fileList") },
        { QStringLiteral("incompleteSearch"), false }, { QStringLiteral("files"), files } };
    if (end < static_cast<qint64>(matches.size()))
        result.insert(QStringLiteral("nextPageToken"), pageToken::make(end, pageQueryKey(caller, request)));
    return result;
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
    const std::optional<ListRequest> request = readListRequest(exchange, *caller);
    if (!request)
        return;
    const std::optional<FieldMask> mask = drive::fieldsParameter(exchange, drive::fileListSchema(), defaultListFields);
    if (!mask)
        return;
    const QJsonObject reply = m_state.trees.withTree(
        drive::provider, caller->accountId, [&](TreeStore::Tree& tree) { return listPage(tree, *caller, *request); });
    exchange.respondJson(200, mask->apply(reply));
}

} // namespace tarnwick::fakecloud
