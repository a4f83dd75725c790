#include "app/providers/google_drive/drive_revision_pruner.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tarnwick {

namespace {

QString modifiedTime(const QJsonObject& revision)
{
    const QJsonValue value = revision.value(QStringLiteral("modifiedTime"));
    return value.isString() ? value.toString() : QString();
}

// The revision objects of a listing reply, newest first; nothing when the reply is not a usable listing.
std::optional<QList<QJsonObject>> newestFirst(const HttpReply& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue revisions = document.object().value(QStringLiteral("revisions"));
    if (!reply.isSuccess() || !document.isObject() || !revisions.isArray())
        return std::nullopt;
    QList<QJsonObject> sorted;
    for (const QJsonValue& entry : revisions.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        sorted.append(entry.toObject());
    }
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const QJsonObject& a, const QJsonObject& b) { return modifiedTime(a) > modifiedTime(b); });
    return sorted;
}

} // namespace

QCoro::Task<void> DriveRevisionPruner::pruneOldRevisions(QString fileID, QString accessToken)
{
    const QList<QPair<QString, QString>> allDrives { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } };
    HttpReply listing;
    try {
        const QUrl url = DriveEndpoint::filesUrl({ fileID, QStringLiteral("revisions") },
            { { QStringLiteral("fields"), QStringLiteral("revisions(id,modifiedTime)") }, allDrives.first() });
        auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
        listing = co_await std::move(sending);
    } catch (const DriveAPIError&) {
        co_return;
    } catch (const Error& error) {
        AppLogger::log(
            QStringLiteral("[Encryption] Failed to prune revisions: ") + error.description(), LogLevel::Warn);
        co_return;
    }
    const std::optional<QList<QJsonObject>> revisions = newestFirst(listing);
    if (!revisions || revisions->size() < 2)
        co_return;
    AppLogger::log(QStringLiteral("[Encryption] Pruning ") + QString::number(revisions->size() - 1)
            + QStringLiteral(" old revisions for file ") + fileID,
        LogLevel::Info);
    for (qsizetype i = 1; i < revisions->size(); ++i) {
        const QJsonValue id = revisions->at(i).value(QStringLiteral("id"));
        if (!id.isString())
            continue;
        try {
            const QUrl url = DriveEndpoint::filesUrl({ fileID, QStringLiteral("revisions"), id.toString() }, allDrives);
            auto deleting = HttpExchange::send("DELETE", DriveEndpoint::request(url, accessToken));
            co_await std::move(deleting);
        } catch (const Error&) {
            // One deletion that fails does not keep the others from being tried.
        }
    }
}

} // namespace tarnwick
