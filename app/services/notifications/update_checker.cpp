#include "app/services/notifications/update_checker.h"

#include "app/services/app_properties.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVersionNumber>

#include <memory>

namespace tarnwick {

namespace {
UpdateCheckResult failed(const QString& reason)
{
    UpdateCheckResult result;
    result.status = UpdateCheckResult::Status::failed;
    result.message = QStringLiteral("Could not check for updates: ") + reason;
    return result;
}
} // namespace

UpdateChecker::UpdateChecker(QUrl feedURL, QString currentVersion, QNetworkAccessManager* network)
    : m_feedURL(std::move(feedURL))
    , m_currentVersion(std::move(currentVersion))
    , m_network(network)
{
}

UpdateChecker UpdateChecker::forThisBuild(QNetworkAccessManager* network)
{
    const QString feed
        = AppProperties::string(QString::fromLatin1(AppProperties::updateFeedURLKey)).value_or(QString());
    const QString version
        = AppProperties::string(QString::fromLatin1(AppProperties::shortVersionKey)).value_or(QString());
    return UpdateChecker(QUrl(feed), version, network);
}

UpdateCheckResult UpdateChecker::evaluate(const QByteArray& feed, const QString& currentVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(feed);
    const QString latest = document.object().value(QStringLiteral("version")).toString();
    const QVersionNumber latestNumber = QVersionNumber::fromString(latest);
    if (!document.isObject() || latestNumber.isNull())
        return failed(QStringLiteral("the version feed could not be read."));

    UpdateCheckResult result;
    result.latestVersion = latest;
    if (QVersionNumber::compare(latestNumber, QVersionNumber::fromString(currentVersion)) > 0) {
        result.status = UpdateCheckResult::Status::updateAvailable;
        result.downloadURL = QUrl(document.object().value(QStringLiteral("url")).toString());
        result.message = QStringLiteral("Tarnwick ") + latest + QStringLiteral(" is available.");
    } else {
        result.status = UpdateCheckResult::Status::upToDate;
        result.message = QStringLiteral("Tarnwick ") + currentVersion + QStringLiteral(" is the latest version.");
    }
    return result;
}

QCoro::Task<UpdateCheckResult> UpdateChecker::check()
{
    if (m_feedURL.isEmpty() || !m_feedURL.isValid()) {
        UpdateCheckResult result;
        result.status = UpdateCheckResult::Status::managedByPackageManager;
        result.message = QStringLiteral("Updates for Tarnwick come from your system's package manager.");
        co_return result;
    }
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    QNetworkAccessManager* network = m_network;
    if (!network) {
        ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork.get();
    }
    const QString currentVersion = m_currentVersion;
    QNetworkRequest request(m_feedURL);
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        co_return failed(reply->errorString());
    co_return evaluate(reply->readAll(), currentVersion);
}

} // namespace tarnwick
