#include "tools/fake_cloud/box_folder_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_request.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

constexpr int itemCollectionLimit = 100;

QString parentIdOf(const QJsonObject& body)
{
    return box::idText(body.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")));
}

QJsonObject withItemCollection(const TreeStore::Tree& tree, const Item& folder, QJsonObject resource)
{
    const std::vector<const Item*> children = box::sortedChildren(tree, folder.id);
    QJsonArray entries;
    for (size_t i = 0; i < std::min<size_t>(children.size(), itemCollectionLimit); ++i)
        entries.append(box::itemMini(*children[i]));
    resource.insert(QStringLiteral("item_collection"),
        QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(children.size()) },
            { QStringLiteral("entries"), entries }, { QStringLiteral("offset"), 0 },
            { QStringLiteral("limit"), itemCollectionLimit } });
    return resource;
}

} // namespace

void BoxFolderRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/2.0/folders/([^/]+)", "box.folders.get", [this](Exchange& exchange) { get(exchange); }, errors);
    router.add(
        host, "POST", "/2.0/folders", "box.folders.create", [this](Exchange& exchange) { create(exchange); }, errors);
    router.add(
        host, "POST", "/2.0/folders/([^/]+)/copy", "box.folders.copy", [this](Exchange& exchange) { copy(exchange); },
        errors);
    router.add(
        host, "DELETE", "/2.0/folders/([^/]+)", "box.folders.delete", [this](Exchange& exchange) { remove(exchange); },
        errors);
}

void BoxFolderRoutes::get(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const QString folderId = QString::fromStdString(exchange.pathPart(1));
    const QString fields = QString::fromStdString(exchange.param("fields"));
    const std::optional<QJsonObject> resource
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              const Item* folder = box::findFolder(tree, folderId);
              if (!folder)
                  return std::nullopt;
              return box::selectFields(
                  withItemCollection(tree, *folder, box::itemResource(tree, *folder, caller->user)), fields);
          });
    box::answerFound(exchange, resource);
}

void BoxFolderRoutes::create(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QJsonObject> body = box::readRequestJson(exchange);
    if (!body)
        return;
    const QString name = body->value(QStringLiteral("name")).toString();
    const QString parentId = parentIdOf(*body);
    if (!body->contains(QStringLiteral("name")) || parentId.isEmpty()) {
        box::badRequest(QStringLiteral("A folder needs a \"name\" and a \"parent\" with an \"id\"")).report(exchange);
        return;
    }
    QJsonObject created;
    const std::optional<box::Problem> problem
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<box::Problem> {
              if (std::optional<box::Problem> invalid = box::checkName(name))
                  return invalid;
              if (!box::findFolder(tree, parentId))
                  return box::notFound(QStringLiteral("Not Found"));
              if (const Item* conflict = box::childNamed(tree, parentId, name))
                  return box::itemNameInUse(QJsonArray { box::itemMini(*conflict) });
              const Item& folder = box::insertItem(tree, box::newFolder(tree, name, parentId, nowMs()));
              created = box::itemResource(tree, folder, caller->user);
              return std::nullopt;
          });
    box::answerChange(exchange, m_state, problem, 201, created);
}

void BoxFolderRoutes::copy(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QJsonObject> body = box::readRequestJson(exchange);
    if (!body)
        return;
    const QString sourceId = QString::fromStdString(exchange.pathPart(1));
    const QString parentId = parentIdOf(*body);
    if (parentId.isEmpty()) {
        box::badRequest(QStringLiteral("A copy needs a \"parent\" with an \"id\"")).report(exchange);
        return;
    }
    QJsonObject copied;
    const std::optional<box::Problem> problem
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<box::Problem> {
              const Item* source = box::findFolder(tree, sourceId);
              if (!source)
                  return box::notFound();
              if (!box::findFolder(tree, parentId))
                  return box::notFound(QStringLiteral("The destination folder was not found"));
              if (source->id == box::rootId || box::isWithin(tree, parentId, sourceId))
                  return box::badRequest(
                      QStringLiteral("A folder cannot be copied into itself or into a folder inside it"));
              const QString name = body->value(QStringLiteral("name")).toString(source->name);
              if (std::optional<box::Problem> invalid = box::checkName(name))
                  return invalid;
              if (const Item* conflict = box::childNamed(tree, parentId, name))
                  return box::itemNameInUse(QJsonArray { box::itemMini(*conflict) });
              const QString copyId = box::copyTree(
                  tree, sourceId, parentId, name, [this](const QString& blob) { return m_state.blobs.duplicate(blob); },
                  nowMs());
              copied = box::itemResource(tree, tree.items.at(copyId), caller->user);
              return std::nullopt;
          });
    box::answerChange(exchange, m_state, problem, 201, copied);
}

void BoxFolderRoutes::remove(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const QString folderId = QString::fromStdString(exchange.pathPart(1));
    const bool recursive = exchange.param("recursive") == "true";
    const QString ifMatch = QString::fromStdString(exchange.header("If-Match"));
    QStringList unusedBlobs;
    const std::optional<box::Problem> problem
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<box::Problem> {
              const Item* folder = box::findFolder(tree, folderId);
              if (!folder)
                  return box::notFound();
              if (folder->id == box::rootId)
                  return box::accessDenied();
              if (!ifMatch.isEmpty() && ifMatch != box::etag(*folder))
                  return box::preconditionFailed();
              if (!recursive && !box::sortedChildren(tree, folderId).empty())
                  return box::badRequest(
                      QStringLiteral("Cannot delete - folder not empty"), QStringLiteral("folder_not_empty"));
              unusedBlobs = removeItemTree(tree, folderId);
              return std::nullopt;
          });
    for (const QString& blob : unusedBlobs)
        m_state.blobs.remove(blob);
    box::answerChange(exchange, m_state, problem, 204);
}

} // namespace tarnwick::fakecloud
