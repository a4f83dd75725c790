#include "app/services/app_properties.h"

#include <QHash>

#include <mutex>

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "1.0"
#endif
#ifndef TARNWICK_BUILD_NUMBER
#define TARNWICK_BUILD_NUMBER "1"
#endif
#ifndef TARNWICK_WEBSITE_URL
#define TARNWICK_WEBSITE_URL ""
#endif
#ifndef TARNWICK_UPDATE_FEED_URL
#define TARNWICK_UPDATE_FEED_URL ""
#endif
#ifndef TARNWICK_GOOGLE_CLIENT_ID
#define TARNWICK_GOOGLE_CLIENT_ID ""
#endif
#ifndef TARNWICK_DROPBOX_APP_KEY
#define TARNWICK_DROPBOX_APP_KEY ""
#endif

namespace tarnwick {

namespace {

// Client ids are public identifiers of the installed app and may be configured at build time; no secret ever
// belongs in this table.
const QHash<QString, QVariant>& compiledIn()
{
    static const QHash<QString, QVariant> table {
        { QString::fromLatin1(AppProperties::bundleIdentifierKey), QStringLiteral("com.quorvane.Tarnwick") },
        { QString::fromLatin1(AppProperties::bundleNameKey), QStringLiteral("Tarnwick") },
        { QString::fromLatin1(AppProperties::shortVersionKey), QStringLiteral(TARNWICK_VERSION) },
        { QString::fromLatin1(AppProperties::buildVersionKey), QStringLiteral(TARNWICK_BUILD_NUMBER) },
        { QString::fromLatin1(AppProperties::appGroupIdentifierKey), QStringLiteral("group.com.quorvane.Tarnwick") },
        { QString::fromLatin1(AppProperties::helperAppBundleIdentifierKey),
            QStringLiteral("com.quorvane.Tarnwick-Helper") },
        { QString::fromLatin1(AppProperties::mainAppBundleIdentifierKey), QStringLiteral("com.quorvane.Tarnwick") },
        { QString::fromLatin1(AppProperties::websiteURLKey), QStringLiteral(TARNWICK_WEBSITE_URL) },
        { QString::fromLatin1(AppProperties::updateFeedURLKey), QStringLiteral(TARNWICK_UPDATE_FEED_URL) },
        { QString::fromLatin1(AppProperties::googleClientIDKey), QStringLiteral(TARNWICK_GOOGLE_CLIENT_ID) },
        { QString::fromLatin1(AppProperties::dropboxAppKeyKey), QStringLiteral(TARNWICK_DROPBOX_APP_KEY) },
    };
    return table;
}

std::mutex overridesMutex;
QHash<QString, QVariant> overrides;

QByteArray environmentName(const QString& key)
{
    return QByteArrayLiteral("TARNWICK_PROPERTY_") + key.toLatin1();
}

} // namespace

QVariant AppProperties::value(const QString& key)
{
    {
        std::lock_guard guard(overridesMutex);
        if (const auto it = overrides.constFind(key); it != overrides.constEnd())
            return it.value();
    }
    const QByteArray variable = environmentName(key);
    if (qEnvironmentVariableIsSet(variable.constData()))
        return qEnvironmentVariable(variable.constData());
    return compiledIn().value(key);
}

std::optional<QString> AppProperties::string(const QString& key)
{
    const QVariant found = value(key);
    if (found.typeId() != QMetaType::QString)
        return std::nullopt;
    return found.toString();
}

void AppProperties::setOverrideForTesting(const QString& key, std::optional<QVariant> value)
{
    std::lock_guard guard(overridesMutex);
    if (value)
        overrides.insert(key, *value);
    else
        overrides.remove(key);
}

} // namespace tarnwick
