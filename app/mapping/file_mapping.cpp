#include "app/mapping/file_mapping.h"

#include "app/services/backup_constants.h"
#include "core/decoding_error.h"
#include "core/json_object_reader.h"
#include "core/platform/shared_defaults.h"
#include "core/reference_date.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace tarnwick {

namespace {
std::mutex encryptionHookMutex;
std::function<bool()> encryptionActiveHook;

// The storable range, years 1 to 9999 in UTC, in milliseconds since 1970.
const qint64 earliestStorableMSecs = ReferenceDate::distantPast().toMSecsSinceEpoch();
const qint64 latestStorableMSecs = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();

// A number of seconds after `originMSecs`, when it names a storable date; checked before any conversion, which
// would overflow far outside that range.
std::optional<QDateTime> storableDateFromSeconds(double seconds, qint64 originMSecs)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double msecs = seconds * 1000.0 + double(originMSecs);
    if (msecs < double(earliestStorableMSecs) - 1.0 || msecs > double(latestStorableMSecs) + 1.0)
        return std::nullopt;
    const qint64 rounded = std::llround(msecs);
    if (rounded < earliestStorableMSecs || rounded > latestStorableMSecs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(rounded, Qt::UTC);
}

std::optional<QDateTime> optionalDate(const JsonObjectReader& reader, const QString& key)
{
    const std::optional<double> seconds = reader.optionalDouble(key);
    if (!seconds)
        return std::nullopt;
    // An old file may hold any number; one that names no storable date is as good as none.
    return storableDateFromSeconds(*seconds, ReferenceDate::referenceDate().toMSecsSinceEpoch());
}

void putDate(QJsonObject& object, const QString& key, const std::optional<QDateTime>& date)
{
    if (date)
        object.insert(key, ReferenceDate::secondsSinceReferenceDate(*date));
}

void putText(QJsonObject& object, const QString& key, const std::optional<QString>& text)
{
    if (text)
        object.insert(key, *text);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + qint64(dayOfEra) - 719468;
}

bool readDigits(const char*& cursor, const char* end, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++cursor) {
        if (cursor >= end || *cursor < '0' || *cursor > '9')
            return false;
        value = value * 10 + (*cursor - '0');
    }
    return true;
}

bool expect(const char*& cursor, const char* end, char c)
{
    if (cursor >= end || *cursor != c)
        return false;
    ++cursor;
    return true;
}

std::optional<QDateTime> dateColumn(const SQLite::Statement& statement, int column, const char* name)
{
    const SQLite::Column value = statement.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    if (value.isInteger() || value.isFloat()) {
        if (std::optional<QDateTime> date = storableDateFromSeconds(value.getDouble(), 0))
            return date;
    } else if (std::optional<QDateTime> date = FileMapping::parseDatabaseDate(value.getText(), value.getBytes())) {
        return date;
    }
    throw DecodingError::dataCorrupted(QStringLiteral("\"%1\" is not a date").arg(QString::fromLatin1(name)));
}

QString requiredText(const SQLite::Statement& statement, int column, const char* name)
{
    const SQLite::Column value = statement.getColumn(column);
    if (value.isNull())
        throw DecodingError::valueNotFound(QString::fromLatin1(name));
    return QString::fromUtf8(value.getText(), value.getBytes());
}

std::optional<QString> optionalText(const SQLite::Statement& statement, int column)
{
    const SQLite::Column value = statement.getColumn(column);
    if (value.isNull())
        return std::nullopt;
    return QString::fromUtf8(value.getText(), value.getBytes());
}

void bindText(SQLite::Statement& statement, int index, const QString& text)
{
    statement.bind(index, text.toStdString());
}

void bindText(SQLite::Statement& statement, int index, const std::optional<QString>& text)
{
    if (text)
        bindText(statement, index, *text);
    else
        statement.bind(index);
}

void bindDate(SQLite::Statement& statement, int index, const std::optional<QDateTime>& date)
{
    // An invalid date, or one past year 9999 (a file's time can be set that far), has no database text that
    // could be read back: it is stored as absent, which a skip test takes as "changed".
    if (date && FileMapping::isStorableDate(*date))
        statement.bind(index, FileMapping::databaseDate(*date));
    else
        statement.bind(index);
}
} // namespace

FileMapping::FileMapping(QString vaultUID, QString canonicalPath, std::optional<QString> relativeTo,
    std::optional<QString> rootID, QString driveFileID, std::optional<QString> providerID,
    std::optional<QDateTime> lastBackupDate, std::optional<QString> etag, bool isFolder,
    std::optional<qint64> lastUploadedSize, std::optional<QDateTime> lastUploadedMTime, std::optional<QString> checksum,
    std::optional<QDateTime> lastRemoteVerificationDate, bool isEncrypted)
    : vaultUID(std::move(vaultUID))
    , canonicalPath(std::move(canonicalPath))
    , relativeTo(std::move(relativeTo))
    , rootID(std::move(rootID))
    , driveFileID(std::move(driveFileID))
    , providerID(providerID ? std::move(providerID) : std::optional<QString>(defaultProviderID))
    , lastBackupDate(std::move(lastBackupDate))
    , etag(std::move(etag))
    , isFolder(isFolder)
    , lastUploadedSize(lastUploadedSize)
    , lastUploadedMTime(std::move(lastUploadedMTime))
    , checksum(std::move(checksum))
    , lastRemoteVerificationDate(std::move(lastRemoteVerificationDate))
    , isEncrypted(isEncrypted)
{
}

bool FileMapping::isUnchanged(
    std::optional<qint64> size, std::optional<QDateTime> modificationDate, bool uploadsEncrypted) const
{
    // msecsTo() answers 0 when either date is invalid, which would pass for "the same time".
    if (!modificationDate || !lastUploadedMTime || !modificationDate->isValid() || !lastUploadedMTime->isValid())
        return false;
    const double difference = double(lastUploadedMTime->msecsTo(*modificationDate)) / 1000.0;
    if (std::isnan(difference) || std::fabs(difference) >= 1.0)
        return false;
    if (!size || !lastUploadedSize || *size != *lastUploadedSize)
        return false;
    return isEncrypted == uploadsEncrypted;
}

bool FileMapping::currentEncryptionFlag()
{
    const bool enabled = BackupConstants::sharedDefaults().boolValue(QStringLiteral("isEncryptionEnabled"));
    std::function<bool()> hook;
    {
        std::lock_guard lock(encryptionHookMutex);
        hook = encryptionActiveHook;
    }
    const bool active = hook ? hook() : false;
    return enabled && active;
}

void FileMapping::setEncryptionActiveHook(std::function<bool()> hook)
{
    std::lock_guard lock(encryptionHookMutex);
    encryptionActiveHook = std::move(hook);
}

FileMapping FileMapping::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value);
    FileMapping mapping;
    // Rows from before vaults existed carry no vault, or a broken one: they belong to the legacy vault.
    const QJsonValue vault = value.toObject().value(QStringLiteral("vaultUID"));
    mapping.vaultUID = vault.isString() ? vault.toString() : legacyVaultUID;
    mapping.canonicalPath = reader.requiredString(QStringLiteral("canonicalPath"));
    mapping.relativeTo = reader.optionalString(QStringLiteral("relativeTo"));
    mapping.rootID = reader.optionalString(QStringLiteral("rootID"));
    mapping.driveFileID = reader.requiredString(QStringLiteral("driveFileID"));
    mapping.providerID = reader.optionalString(QStringLiteral("providerID"));
    mapping.lastBackupDate = optionalDate(reader, QStringLiteral("lastBackupDate"));
    mapping.etag = reader.optionalString(QStringLiteral("etag"));
    mapping.isFolder = reader.requiredBool(QStringLiteral("isFolder"));
    mapping.lastUploadedSize = reader.optionalInt64(QStringLiteral("lastUploadedSize"));
    mapping.lastUploadedMTime = optionalDate(reader, QStringLiteral("lastUploadedMTime"));
    mapping.checksum = reader.optionalString(QStringLiteral("checksum"));
    mapping.lastRemoteVerificationDate = optionalDate(reader, QStringLiteral("lastRemoteVerificationDate"));
    const QJsonValue encrypted = value.toObject().value(QStringLiteral("isEncrypted"));
    mapping.isEncrypted
        = encrypted.isUndefined() || encrypted.isNull() ? false : reader.requiredBool(QStringLiteral("isEncrypted"));
    return mapping;
}

QJsonObject FileMapping::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("vaultUID"), vaultUID);
    object.insert(QStringLiteral("canonicalPath"), canonicalPath);
    putText(object, QStringLiteral("relativeTo"), relativeTo);
    putText(object, QStringLiteral("rootID"), rootID);
    object.insert(QStringLiteral("driveFileID"), driveFileID);
    putText(object, QStringLiteral("providerID"), providerID);
    putDate(object, QStringLiteral("lastBackupDate"), lastBackupDate);
    putText(object, QStringLiteral("etag"), etag);
    object.insert(QStringLiteral("isFolder"), isFolder);
    if (lastUploadedSize)
        object.insert(QStringLiteral("lastUploadedSize"), *lastUploadedSize);
    putDate(object, QStringLiteral("lastUploadedMTime"), lastUploadedMTime);
    putText(object, QStringLiteral("checksum"), checksum);
    putDate(object, QStringLiteral("lastRemoteVerificationDate"), lastRemoteVerificationDate);
    object.insert(QStringLiteral("isEncrypted"), isEncrypted);
    return object;
}

FileMapping FileMapping::fromRow(const SQLite::Statement& statement, int first)
{
    FileMapping mapping;
    mapping.vaultUID = optionalText(statement, first).value_or(legacyVaultUID);
    mapping.canonicalPath = requiredText(statement, first + 1, Columns::canonicalPath);
    mapping.relativeTo = optionalText(statement, first + 2);
    mapping.rootID = optionalText(statement, first + 3);
    mapping.driveFileID = requiredText(statement, first + 4, Columns::driveFileID);
    mapping.providerID = optionalText(statement, first + 5);
    mapping.lastBackupDate = dateColumn(statement, first + 6, "lastBackupDate");
    mapping.etag = optionalText(statement, first + 7);
    const SQLite::Column isFolder = statement.getColumn(first + 8);
    if (isFolder.isNull())
        throw DecodingError::valueNotFound(QStringLiteral("isFolder"));
    mapping.isFolder = isFolder.getInt64() != 0;
    const SQLite::Column size = statement.getColumn(first + 9);
    if (!size.isNull())
        mapping.lastUploadedSize = size.getInt64();
    mapping.lastUploadedMTime = dateColumn(statement, first + 10, "lastUploadedMTime");
    mapping.checksum = optionalText(statement, first + 11);
    mapping.lastRemoteVerificationDate = dateColumn(statement, first + 12, "lastRemoteVerificationDate");
    mapping.isEncrypted = statement.getColumn(first + 13).getInt64() != 0;
    return mapping;
}

FileMapping FileMapping::fromSkipCheckRow(const SQLite::Statement& statement, QString vaultUID,
    std::optional<QString> relativeTo, std::optional<QString> rootID)
{
    FileMapping mapping;
    mapping.vaultUID = std::move(vaultUID);
    mapping.relativeTo = std::move(relativeTo);
    mapping.rootID = std::move(rootID);
    mapping.canonicalPath = requiredText(statement, 0, Columns::canonicalPath);
    mapping.driveFileID = requiredText(statement, 1, Columns::driveFileID);
    mapping.providerID = optionalText(statement, 2);
    const SQLite::Column isFolder = statement.getColumn(3);
    if (isFolder.isNull())
        throw DecodingError::valueNotFound(QStringLiteral("isFolder"));
    mapping.isFolder = isFolder.getInt64() != 0;
    const SQLite::Column size = statement.getColumn(4);
    if (!size.isNull())
        mapping.lastUploadedSize = size.getInt64();
    mapping.lastUploadedMTime = dateColumn(statement, 5, "lastUploadedMTime");
    mapping.isEncrypted = statement.getColumn(6).getInt64() != 0;
    return mapping;
}

void FileMapping::bindRow(SQLite::Statement& statement, int first) const
{
    bindText(statement, first, vaultUID);
    bindText(statement, first + 1, canonicalPath);
    bindText(statement, first + 2, relativeTo);
    bindText(statement, first + 3, rootID);
    bindText(statement, first + 4, driveFileID);
    bindText(statement, first + 5, providerID);
    bindDate(statement, first + 6, lastBackupDate);
    bindText(statement, first + 7, etag);
    statement.bind(first + 8, isFolder ? 1 : 0);
    if (lastUploadedSize)
        statement.bind(first + 9, int64_t(*lastUploadedSize));
    else
        statement.bind(first + 9);
    bindDate(statement, first + 10, lastUploadedMTime);
    bindText(statement, first + 11, checksum);
    bindDate(statement, first + 12, lastRemoteVerificationDate);
    statement.bind(first + 13, isEncrypted ? 1 : 0);
}

bool FileMapping::isStorableDate(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    const qint64 msecs = date.toMSecsSinceEpoch();
    return msecs >= earliestStorableMSecs && msecs <= latestStorableMSecs;
}

std::string FileMapping::databaseDate(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    char buffer[40];
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", day.year(),
        day.month(), day.day(), time.hour(), time.minute(), time.second(), time.msec());
    return std::string(buffer, size_t(length));
}

std::optional<QDateTime> FileMapping::parseDatabaseDate(const char* text, int length)
{
    // "yyyy-MM-dd HH:mm:ss.SSS", also with a "T", without or with more fraction digits, and with a "Z".
    const char* cursor = text;
    const char* end = text + length;
    int year, month, day, hour, minute, second;
    if (!readDigits(cursor, end, 4, year) || !expect(cursor, end, '-') || !readDigits(cursor, end, 2, month)
        || !expect(cursor, end, '-') || !readDigits(cursor, end, 2, day))
        return std::nullopt;
    if (cursor >= end || (*cursor != ' ' && *cursor != 'T'))
        return std::nullopt;
    ++cursor;
    if (!readDigits(cursor, end, 2, hour) || !expect(cursor, end, ':') || !readDigits(cursor, end, 2, minute)
        || !expect(cursor, end, ':') || !readDigits(cursor, end, 2, second))
        return std::nullopt;
    int milliseconds = 0;
    if (cursor < end && *cursor == '.') {
        ++cursor;
        int digits = 0;
        while (cursor < end && *cursor >= '0' && *cursor <= '9') {
            if (digits < 3)
                milliseconds = milliseconds * 10 + (*cursor - '0');
            ++digits;
            ++cursor;
        }
        if (digits == 0)
            return std::nullopt;
        for (; digits < 3; ++digits)
            milliseconds *= 10;
    }
    if (cursor < end && *cursor == 'Z')
        ++cursor;
    if (cursor != end || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    const qint64 msecs = ((days * 24 + hour) * 60 + minute) * 60000 + qint64(second) * 1000 + milliseconds;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace tarnwick
