#include "app/services/preferences/app_group_settings.h"

#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "core/platform/container_paths.h"
#include "core/platform/shared_defaults.h"
#include "core/platform/shared_defaults_coding.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace tarnwick {

namespace {

std::mutex hooksMutex;
std::function<void()> encryptionFlagRestorer;
std::optional<QString> realHomeOverride;

QString realHome()
{
    std::lock_guard guard(hooksMutex);
    return realHomeOverride.value_or(ContainerPaths::realHomeDirectory());
}

void restoreEncryptionFlagIfNeeded()
{
    std::function<void()> restorer;
    {
        std::lock_guard guard(hooksMutex);
        restorer = encryptionFlagRestorer;
    }
    if (restorer)
        restorer();
}

// The earliest date the preferences can hold: an unreadable date is merged once, then counts as synchronised.
QDateTime earliestDate()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QString describe(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

// Reads a preferences file in the stores' own coding, without registering it as a live store.
std::optional<QVariantMap> readPreferencesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return SharedDefaultsCoding::decodeAll(document.object());
}

} // namespace

void AppGroupSettings::setEncryptionFlagRestorer(std::function<void()> restorer)
{
    std::lock_guard guard(hooksMutex);
    encryptionFlagRestorer = std::move(restorer);
}

void AppGroupSettings::setRealHomeForTesting(std::optional<QString> home)
{
    std::lock_guard guard(hooksMutex);
    realHomeOverride = std::move(home);
}

bool AppGroupSettings::isExcludedFromMerge(const QString& key)
{
    static const char* const prefixes[]
        = { "Apple", "NS", "com.apple.", "AK", "WebKit", "app.preferencesMigratedToAppGroup" };
    for (const char* prefix : prefixes) {
        if (key.startsWith(QLatin1String(prefix)))
            return true;
    }
    return key == legacySyncedModificationTimeKey;
}

int AppGroupSettings::mergePreferences(const QVariantMap& values, SharedDefaults& target, bool overwrite)
{
    QVariantMap written;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (isExcludedFromMerge(it.key()))
            continue;
        if (!overwrite && target.contains(it.key()))
            continue;
        written.insert(it.key(), it.value());
    }
    if (!written.isEmpty())
        target.apply(written);
    return static_cast<int>(written.size());
}

std::optional<AppGroupSettings::LegacyFile> AppGroupSettings::legacyPreferencesFile()
{
    const QString path = realHome() + QStringLiteral("/.config/tarnwick/preferences.json");
    const QFileInfo legacy(path);
    if (!legacy.exists())
        return std::nullopt;
    // The standard preferences themselves are merged separately (and never over the shared values).
    const QFileInfo standard(SharedDefaults::standard().filePath());
    if (standard.exists() && standard.canonicalFilePath() == legacy.canonicalFilePath())
        return std::nullopt;
    QDateTime modified = legacy.lastModified().toUTC();
    if (!modified.isValid())
        modified = earliestDate();
    return LegacyFile { path, modified };
}

QString AppGroupSettings::preferenceSnapshot()
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    QStringList entries;
    for (const char* key :
        { "settings.theme", "isEncryptionEnabled", "debug.godMode", "scheduler.mode", "storage.primaryProvider" }) {
        const QVariant value = defaults.value(QLatin1String(key));
        entries.append(QLatin1String(key) + u'=' + (value.isValid() ? describe(value) : QStringLiteral("<nil>")));
    }
    return QStringLiteral("Snapshot: ") + entries.join(QStringLiteral(", "));
}

void AppGroupSettings::migrateIfNeeded()
{
    SharedDefaults& suite = BackupConstants::sharedDefaults();
    if (AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey)).value_or(QString()).isEmpty()) {
        AppLogger::log(
            QStringLiteral("[AppGroupSettings] No bundle identifier; skipping legacy prefs migration"), LogLevel::Warn);
        return;
    }

    const std::optional<LegacyFile> legacy = legacyPreferencesFile();
    if (!legacy) {
        restoreEncryptionFlagIfNeeded();
        if (!suite.boolValue(migratedKey))
            suite.setValue(migratedKey, true);
        return;
    }

    if (suite.stringValue(legacyUsesRealUserHomeKey) != u"1") {
        // Forces one fresh merge from the file under the real home folder.
        suite.apply({ { legacyUsesRealUserHomeKey, QStringLiteral("1") } }, { legacySyncedModificationTimeKey });
    }

    const QDateTime syncedAt = suite.date(legacySyncedModificationTimeKey);
    const bool alreadyMigrated = suite.boolValue(migratedKey);
    if (alreadyMigrated && syncedAt.isValid() && legacy->modified <= syncedAt) {
        restoreEncryptionFlagIfNeeded();
        return;
    }

    const std::optional<QVariantMap> fileValues = readPreferencesFile(legacy->path);
    int total = fileValues ? mergePreferences(*fileValues, suite, true) : 0;
    SharedDefaults& standard = SharedDefaults::standard();
    if (&standard != &suite)
        total += mergePreferences(standard.dictionaryRepresentation(), suite, false);

    restoreEncryptionFlagIfNeeded();

    suite.apply({ { legacySyncedModificationTimeKey, legacy->modified }, { migratedKey, true } });
    suite.synchronize();

    const QVariant fileTheme = fileValues ? fileValues->value(QStringLiteral("settings.theme")) : QVariant();
    const QString themeText = fileTheme.typeId() == QMetaType::QString ? fileTheme.toString() : QStringLiteral("<nil>");
    const QString reason = alreadyMigrated ? QStringLiteral("legacy plist updated since last sync")
                                           : QStringLiteral("initial sandbox migration");
    AppLogger::log(QStringLiteral("[AppGroupSettings] Merged ") + QString::number(total)
            + QStringLiteral(" preference key(s) from ") + legacy->path + QStringLiteral(" (") + reason
            + QStringLiteral(", plist mtime ") + describe(legacy->modified) + QStringLiteral(", file settings.theme=")
            + themeText + QStringLiteral("). ") + preferenceSnapshot(),
        LogLevel::Info);
}

} // namespace tarnwick
