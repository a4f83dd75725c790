#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace tarnwick {

struct UpdateCheckResult {
    enum class Status { upToDate, updateAvailable, managedByPackageManager, failed };

    Status status = Status::failed;
    QString latestVersion;
    QUrl downloadURL;
    QString message; // the sentence shown to the user
};

// Looks for a newer version in the version feed named by the application properties: a JSON object with
// "version" and an optional download "url". A build without a feed is updated by the system's package manager.
class UpdateChecker {
public:
    // `network` may be null: the checker then uses its own.
    UpdateChecker(QUrl feedURL, QString currentVersion, QNetworkAccessManager* network = nullptr);

    // The feed and version of this build.
    static UpdateChecker forThisBuild(QNetworkAccessManager* network = nullptr);

    QCoro::Task<UpdateCheckResult> check();

    static UpdateCheckResult evaluate(const QByteArray& feed, const QString& currentVersion);

private:
    QUrl m_feedURL;
    QString m_currentVersion;
    QNetworkAccessManager* m_network;
};

} // namespace tarnwick
