#include "tools/fake_cloud/box_folder_items_route.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_request.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/page_token.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

void BoxFolderItemsRoute::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/2.0/folders/([^/]+)/items", "box.folders.items", [this](Exchange& exchange) { list(exchange); },
        errors);
}

void BoxFolderItemsRoute::list(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<qint64> requestedLimit = box::queryNumber(exchange, "limit", 100);
    if (!requestedLimit)
        return;
    const std::optional<qint64> requestedOffset = box::queryNumber(exchange, "offset", 0);
    if (!requestedOffset)
        return;
    const QString sort
        = exchange.hasParam("sort") ? QString::fromStdString(exchange.param("sort")) : QStringLiteral("name");
    const QString direction = QString::fromStdString(exchange.param("direction")).toUpper();
    if (!QStringList { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("size") }
             .contains(sort)
        || (!direction.isEmpty() && direction != QLatin1String("ASC") && direction != QLatin1String("DESC"))) {
        box::badRequest(QStringLiteral("Invalid value for sort or direction")).report(exchange);
        return;
    }
    const qint64 limit = std::clamp<qint64>(*requestedLimit, 1, maximumLimit);
    const bool useMarker = exchange.param("usemarker") == "true";
    if (!useMarker && *requestedOffset > maximumOffset) {
        box::badRequest(QStringLiteral("The offset must not exceed %1").arg(maximumOffset)).report(exchange);
        return;
    }
    const QString folderId = QString::fromStdString(exchange.pathPart(1));
    const QString markerKey = folderId + u'|' + sort + u'|' + direction;
    qint64 start = *requestedOffset;
    if (useMarker) {
        start = 0;
        // No marker, an empty one or "0" asks for the first page.
        if (exchange.hasParam("marker") && !exchange.param("marker").empty() && exchange.param("marker") != "0") {
            const std::optional<qint64> position
                = pageToken::read(QString::fromStdString(exchange.param("marker")), markerKey);
            if (!position) {
                box::badRequest(QStringLiteral("Invalid marker"), QStringLiteral("invalid_parameter")).report(exchange);
                return;
            }
            start = *position;
        }
    }
    const QString fields = QString::fromStdString(exchange.param("fields"));

    std::optional<QJsonObject> page
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              if (!box::findFolder(tree, folderId))
                  return std::nullopt;
              const std::vector<const Item*> children
                  = box::sortedChildren(tree, folderId, sort, direction == QLatin1String("DESC"));
              const qint64 total = static_cast<qint64>(children.size());
              QJsonArray entries;
              for (qint64 i = start; i < std::min(total, start + limit); ++i) {
                  const Item& child = *children[static_cast<size_t>(i)];
                  entries.append(fields.isEmpty()
                          ? box::itemMini(child)
                          : box::selectFields(box::itemResource(tree, child, caller->user), fields));
              }
              QJsonObject result { { QStringLiteral("entries"), entries }, { QStringLiteral("limit"), limit } };
              if (useMarker) {
                  // The last page says so with a null marker.
                  result.insert(QStringLiteral("next_marker"),
                      start + limit < total ? QJsonValue(pageToken::make(start + limit, markerKey))
                                            : QJsonValue(QJsonValue::Null));
                  return result;
              }
              result.insert(QStringLiteral("total_count"), total);
              result.insert(QStringLiteral("offset"), start);
              result.insert(QStringLiteral("order"),
                  QJsonArray { QJsonObject { { QStringLiteral("by"), QStringLiteral("type") },
                                   { QStringLiteral("direction"), QStringLiteral("ASC") } },
                      QJsonObject { { QStringLiteral("by"), sort },
                          { QStringLiteral("direction"), direction.isEmpty() ? QStringLiteral("ASC") : direction } } });
              return result;
          });
    box::answerFound(exchange, page);
}

} // namespace tarnwick::fakecloud
