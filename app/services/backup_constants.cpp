#include "app/services/backup_constants.h"

#include "app/services/app_properties.h"
#include "core/platform/shared_defaults.h"

#include <QUrl>

namespace tarnwick {

namespace {

QString propertyOr(const char* key, const QString& fallback)
{
    return AppProperties::string(QString::fromLatin1(key)).value_or(fallback);
}

const QString defaultMainIdentifier = QStringLiteral("com.quorvane.Tarnwick");

// Function-local statics give the one-time, thread-safe construction the names need.
QString notificationName(const char* suffix)
{
    return BackupConstants::mainAppBundleIdentifier() + QLatin1String(suffix);
}

QString websitePage(const char* path)
{
    if (!BackupConstants::hasWebsite())
        return {};
    QString base = BackupConstants::websiteURL();
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QLatin1String(path);
}

} // namespace

QString BackupConstants::appGroupIdentifier()
{
    return propertyOr(AppProperties::appGroupIdentifierKey, QStringLiteral("group.com.quorvane.Tarnwick"));
}

QString BackupConstants::helperAppBundleIdentifier()
{
    return propertyOr(AppProperties::helperAppBundleIdentifierKey, QStringLiteral("com.quorvane.Tarnwick-Helper"));
}

QString BackupConstants::mainAppBundleIdentifier()
{
    const QString identifier = propertyOr(AppProperties::bundleIdentifierKey, QString());
    return identifier.isEmpty() ? defaultMainIdentifier : identifier;
}

SharedDefaults& BackupConstants::sharedDefaults()
{
    if (SharedDefaults* suite = SharedDefaults::appGroup())
        return *suite;
    return SharedDefaults::standard();
}

void BackupConstants::migrateUploadSettingsToAppGroupIfNeeded()
{
    SharedDefaults& standard = SharedDefaults::standard();
    if (standard.boolValue(uploadSettingsMigratedKey))
        return;
    SharedDefaults& suite = sharedDefaults();
    static const char* const keys[] = {
        "app.resumableThresholdBytes",
        "app.chunkSizeKB",
        "app.maxUploadRetries",
        "app.uploadBaseRetryDelay",
        "app.maxConcurrentPerHost",
        "app.maxConcurrentUploads",
        "app.directoryConcurrentUploads",
        "app.revisionRetentionKeepRecent",
        "app.ignoredPatterns",
        "app.box.maxConcurrentUploads",
        "app.box.errorRecoveryAttempts",
        "app.box.largeFileThresholdMB",
        "app.box.memoryBufferMB",
        "app.dropbox.parallelTransferLimit",
        "app.dropbox.smallFileOptimization",
        "app.dropbox.commitRate",
        "app.dropbox.deepIntegrityCheckInterval",
    };
    QVariantMap copied;
    for (const char* key : keys) {
        const QString name = QLatin1String(key);
        if (suite.contains(name))
            continue;
        if (const QVariant value = standard.value(name); value.isValid())
            copied.insert(name, value);
    }
    if (!copied.isEmpty())
        suite.apply(copied);
    standard.setValue(uploadSettingsMigratedKey, true);
}

const QString& BackupConstants::runBackupDarwin()
{
    static const QString name = notificationName(".runBackupDarwin");
    return name;
}

const QString& BackupConstants::runAuditReportDarwin()
{
    static const QString name = notificationName(".runAuditReportDarwin");
    return name;
}

const QString& BackupConstants::schedulerPrefsChangedDarwin()
{
    static const QString name = notificationName(".schedulerPrefsChangedDarwin");
    return name;
}

const QString& BackupConstants::menuBarIconPreferenceChangedDarwin()
{
    static const QString name = notificationName(".menuBarIconPreferenceChangedDarwin");
    return name;
}

const QString& BackupConstants::showReportsTabDarwin()
{
    static const QString name = notificationName(".showReportsTabDarwin");
    return name;
}

const QString& BackupConstants::showMainWindowDarwin()
{
    static const QString name = notificationName(".showMainWindowDarwin");
    return name;
}

const QString& BackupConstants::backupProcessDidFinishDarwin()
{
    static const QString name = notificationName(".backupProcessDidFinishDarwin");
    return name;
}

const QString& BackupConstants::runBackupDistributed()
{
    static const QString name = notificationName(".runBackupDistributed");
    return name;
}

bool BackupConstants::hasWebsite()
{
    const QUrl site(websiteURL(), QUrl::StrictMode);
    return site.isValid() && (site.scheme() == u"https" || site.scheme() == u"http") && !site.host().isEmpty();
}

QString BackupConstants::websiteURL()
{
    return propertyOr(AppProperties::websiteURLKey, QString());
}

QString BackupConstants::gettingStartedURL()
{
    return websitePage("/start");
}

QString BackupConstants::termsURL()
{
    return websitePage("/terms");
}

QString BackupConstants::privacyURL()
{
    return websitePage("/privacy");
}

QString BackupConstants::acknowledgementsURL()
{
    return websitePage("/acknowledgements.txt");
}

} // namespace tarnwick
