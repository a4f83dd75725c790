#include "tools/fake_cloud/box_file_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_content_commit.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_request.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/ids.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

void BoxFileRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "OPTIONS", "/2.0/files/content", "box.files.preflight",
        [this](Exchange& exchange) { preflight(exchange); }, errors);
    router.add(
        host, "GET", "/2.0/files/([^/]+)", "box.files.get", [this](Exchange& exchange) { get(exchange); }, errors);
    router.add(
        host, "DELETE", "/2.0/files/([^/]+)", "box.files.delete", [this](Exchange& exchange) { remove(exchange); },
        errors);
    router.add(
        host, "POST", "/2.0/files/([^/]+)/copy", "box.files.copy", [this](Exchange& exchange) { copy(exchange); },
        errors);
    router.add(
        host, "GET", "/2.0/files/([^/]+)/versions", "box.files.versions",
        [this](Exchange& exchange) { versions(exchange); }, errors);
}

void BoxFileRoutes::get(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString fields = QString::fromStdString(exchange.param("fields"));
    const std::optional<QJsonObject> resource
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              const Item* file = box::findFile(tree, fileId);
              if (!file)
                  return std::nullopt;
              return box::selectFields(box::itemResource(tree, *file, caller->user), fields);
          });
    box::answerFound(exchange, resource);
}

void BoxFileRoutes::remove(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString ifMatch = QString::fromStdString(exchange.header("If-Match"));
    QStringList unusedBlobs;
    const std::optional<box::Problem> problem
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<box::Problem> {
              const Item* file = box::findFile(tree, fileId);
              if (!file)
                  return box::notFound();
              if (!ifMatch.isEmpty() && ifMatch != box::etag(*file))
                  return box::preconditionFailed();
              unusedBlobs = removeItemTree(tree, fileId);
              return std::nullopt;
          });
    for (const QString& blob : unusedBlobs)
        m_state.blobs.remove(blob);
    box::answerChange(exchange, m_state, problem, 204);
}

void BoxFileRoutes::copy(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QJsonObject> body = box::readRequestJson(exchange);
    if (!body)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString parentId = box::idText(body->value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")));
    const QString versionId = box::idText(body->value(QStringLiteral("version")));
    if (parentId.isEmpty()) {
        box::badRequest(QStringLiteral("A copy needs a \"parent\" with an \"id\"")).report(exchange);
        return;
    }
    QJsonObject copied;
    const std::optional<box::Problem> problem
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<box::Problem> {
              const Item* source = box::findFile(tree, fileId);
              if (!source)
                  return box::notFound();
              if (!box::findFolder(tree, parentId))
                  return box::notFound(QStringLiteral("The destination folder was not found"));
              const Revision* version = source->revisions.empty() ? nullptr : &source->revisions.back();
              if (!versionId.isEmpty()) {
                  const auto found = std::find_if(source->revisions.begin(), source->revisions.end(),
                      [&](const Revision& candidate) { return candidate.id == versionId; });
                  if (found == source->revisions.end())
                      return box::notFound(QStringLiteral("The version was not found"));
                  version = &*found;
              }
              const QString name = body->value(QStringLiteral("name")).toString(source->name);
              if (std::optional<box::Problem> invalid = box::checkName(name))
                  return invalid;
              if (const Item* conflict = box::childNamed(tree, parentId, name))
                  return box::itemNameInUse(QJsonArray { box::itemMini(*conflict) });
              const std::optional<AccountStore::Account> account = m_state.accounts.account(caller->accountId);
              if (account && account->quotaBytes > 0 && version
                  && box::usedBytes(tree) + version->size > account->quotaBytes)
                  return box::storageLimitExceeded();
              const Revision chosen = version ? *version : Revision();
              const bool current = !version || version == &source->revisions.back();
              const QString copyId = box::copyTree(
                  tree, fileId, parentId, name, [this](const QString& blob) { return m_state.blobs.duplicate(blob); },
                  nowMs());
              Item& copy = tree.items.at(copyId);
              if (!current) {
                  Revision& copyVersion = copy.revisions.back();
                  m_state.blobs.remove(copyVersion.blobId);
                  copyVersion.blobId = m_state.blobs.duplicate(chosen.blobId);
                  copyVersion.size = chosen.size;
                  copyVersion.sha1 = chosen.sha1;
              }
              copied = box::itemResource(tree, copy, caller->user);
              return std::nullopt;
          });
    box::answerChange(exchange, m_state, problem, 201, copied);
}

void BoxFileRoutes::versions(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<qint64> offset = box::queryNumber(exchange, "offset", 0);
    if (!offset)
        return;
    const std::optional<qint64> limit = box::queryNumber(exchange, "limit", 1000);
    if (!limit)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString fields = QString::fromStdString(exchange.param("fields"));
    const std::optional<QJsonObject> page
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              const Item* file = box::findFile(tree, fileId);
              if (!file)
                  return std::nullopt;
              QJsonArray entries;
              const qint64 earlier = std::max<qint64>(0, static_cast<qint64>(file->revisions.size()) - 1);
              const qint64 pageLimit = std::clamp<qint64>(*limit, 1, 1000);
              for (qint64 i = *offset; i < std::min(earlier, *offset + pageLimit); ++i) {
                  const Revision& version = file->revisions[static_cast<size_t>(earlier - 1 - i)];
                  QJsonObject entry = box::versionResource(*file, version, caller->user);
                  if (!fields.isEmpty()) {
                      QJsonObject selected { { QStringLiteral("type"), entry.value(QStringLiteral("type")) },
                          { QStringLiteral("id"), version.id }, { QStringLiteral("sha1"), version.sha1 } };
                      for (const QString& field : fields.split(u',', Qt::SkipEmptyParts)) {
                          if (entry.contains(field.trimmed()))
                              selected.insert(field.trimmed(), entry.value(field.trimmed()));
                      }
                      entry = selected;
                  }
                  entries.append(entry);
              }
              return QJsonObject { { QStringLiteral("total_count"), earlier }, { QStringLiteral("entries"), entries },
                  { QStringLiteral("offset"), *offset }, { QStringLiteral("limit"), pageLimit } };
          });
    box::answerFound(exchange, page);
}

void BoxFileRoutes::preflight(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QJsonObject> body = box::readRequestJson(exchange);
    if (!body)
        return;
    BoxUploadTarget target;
    target.name = body->value(QStringLiteral("name")).toString();
    target.parentId = box::idText(body->value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")));
    if (target.parentId.isEmpty()) {
        box::badRequest(QStringLiteral("The pre-flight needs a \"parent\" with an \"id\"")).report(exchange);
        return;
    }
    const qint64 size = body->value(QStringLiteral("size")).toInteger(0);
    if (std::optional<box::Problem> problem = checkBoxUploadTarget(m_state, *caller, target, size)) {
        problem->report(exchange);
        return;
    }
    exchange.respondJson(200, { { QStringLiteral("upload_token"), randomId(40) } });
}

} // namespace tarnwick::fakecloud
