#include "helper/helper_identifiers.h"

#include "app/services/app_properties.h"

namespace tarnwick::helper {

namespace {

QString propertyOr(const char* key, const char* fallback)
{
    return AppProperties::string(QString::fromLatin1(key)).value_or(QString::fromLatin1(fallback));
}

// The identifier the names are built from, fixed at its first use.
const QString& namesBase()
{
    static const QString identifier = HelperIdentifiers::resolveMainAppBundleIdentifier();
    return identifier;
}

} // namespace

QString HelperIdentifiers::resolveMainAppBundleIdentifier()
{
    return propertyOr(AppProperties::mainAppBundleIdentifierKey, defaultMainAppBundleIdentifier);
}

QString HelperIdentifiers::resolveAppGroupIdentifier()
{
    return propertyOr(AppProperties::appGroupIdentifierKey, defaultAppGroupIdentifier);
}

const QString& HelperIdentifiers::runBackupDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".runBackupDarwin");
    return name;
}

const QString& HelperIdentifiers::runAuditReportDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".runAuditReportDarwin");
    return name;
}

const QString& HelperIdentifiers::schedulerPrefsChangedDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".schedulerPrefsChangedDarwin");
    return name;
}

const QString& HelperIdentifiers::menuBarIconPreferenceChangedDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".menuBarIconPreferenceChangedDarwin");
    return name;
}

const QString& HelperIdentifiers::showReportsTabDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".showReportsTabDarwin");
    return name;
}

const QString& HelperIdentifiers::showMainWindowDarwinName()
{
    static const QString name = namesBase() + QStringLiteral(".showMainWindowDarwin");
    return name;
}

} // namespace tarnwick::helper
