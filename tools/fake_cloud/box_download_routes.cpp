#include "tools/fake_cloud/box_download_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_settings.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/drive_media.h"
#include "tools/fake_cloud/ids.h"

#include <QUrl>

namespace tarnwick::fakecloud {

namespace {

bool hasAuthorization(const Exchange& exchange)
{
    return exchange.hasHeader("Authorization");
}

} // namespace

void BoxDownloadRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "GET", "/2.0/files/([^/]+)/content", "box.files.content",
        [this](Exchange& exchange) { content(exchange); }, errors);
    const std::string linkPattern = "/d/1/([^/]+)/download";
    router.addWhen(
        host, "GET", linkPattern, hasAuthorization, "box.download.authorized",
        [this](Exchange& exchange) { download(exchange); }, errors);
    router.add(
        host, "GET", linkPattern, "box.download", [this](Exchange& exchange) { download(exchange); }, errors);
}

void BoxDownloadRoutes::reset()
{
    const std::lock_guard lock(m_mutex);
    m_links.clear();
}

void BoxDownloadRoutes::content(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const QString fileId = QString::fromStdString(exchange.pathPart(1));
    const QString versionId = QString::fromStdString(exchange.param("version"));
    const std::optional<Link> link
        = box::withTree(m_state.trees, caller->accountId, [&](TreeStore::Tree& tree) -> std::optional<Link> {
              const Item* file = box::findFile(tree, fileId);
              if (!file || file->revisions.empty())
                  return std::nullopt;
              for (const Revision& version : file->revisions) {
                  if (versionId.isEmpty() ? &version == &file->revisions.back() : version.id == versionId)
                      return Link { version.blobId, file->name, nowMs() + linkLifetimeMs };
              }
              return std::nullopt;
          });
    if (!link) {
        box::notFound().report(exchange);
        return;
    }
    if (const std::optional<int> retryAfter = m_settings.takeDownloadNotReady()) {
        exchange.setHeader("Retry-After", std::to_string(*retryAfter));
        exchange.respondEmpty(202);
        return;
    }
    const QString token = randomId(48);
    {
        const std::lock_guard lock(m_mutex);
        const qint64 now = nowMs();
        std::erase_if(m_links, [now](const auto& entry) { return entry.second.expiresAtMs <= now; });
        m_links[token] = *link;
    }
    exchange.setHeader("Location", exchange.baseUrl() + "/d/1/" + token.toStdString() + "/download");
    exchange.respondEmpty(302);
}

void BoxDownloadRoutes::download(Exchange& exchange)
{
    std::optional<Link> link;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_links.find(QString::fromStdString(exchange.pathPart(1)));
        if (it != m_links.end() && it->second.expiresAtMs > nowMs())
            link = it->second;
    }
    const std::optional<BlobStore::Content> content = link ? m_state.blobs.open(link->blobId) : std::nullopt;
    if (!content) {
        box::notFound(QStringLiteral("The download link is unknown or has expired")).report(exchange);
        return;
    }
    exchange.setHeader(
        "Content-Disposition", "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(link->name).toStdString());
    respondWithBlob(exchange, *content, QStringLiteral("application/octet-stream"), [](Exchange& refused) {
        box::writeError(refused, 416, QStringLiteral("requested_range_not_satisfiable"),
            QStringLiteral("Requested Range Not Satisfiable"));
    });
}

} // namespace tarnwick::fakecloud
