#include "app/mapping/resumable_upload_state_snapshot.h"

#include "app/services/app_logger.h"
#include "core/decoding_error.h"
#include "core/integer_range.h"
#include "core/json_object_reader.h"
#include "core/log_once.h"
#include "core/uploads/internet_date_time.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {
std::optional<QDateTime> optionalDate(const JsonObjectReader& reader, const QString& key)
{
    const std::optional<QString> text = reader.optionalString(key);
    if (!text)
        return std::nullopt;
    std::optional<QDateTime> date = InternetDateTime::parse(*text);
    if (!date)
        throw DecodingError::dataCorrupted(QStringLiteral("\"%1\" is not an ISO-8601 date").arg(key));
    return date;
}

QDateTime requiredDate(const JsonObjectReader& reader, const QString& key)
{
    std::optional<QDateTime> date = InternetDateTime::parse(reader.requiredString(key));
    if (!date)
        throw DecodingError::dataCorrupted(QStringLiteral("\"%1\" is not an ISO-8601 date").arg(key));
    return *date;
}
} // namespace

QJsonObject ResumableUploadStateStore::UploadState::toJson() const
{
    QJsonObject entry;
    entry.insert(QStringLiteral("filePath"), filePath);
    entry.insert(QStringLiteral("fileSize"), fileSize);
    if (lastModified)
        entry.insert(QStringLiteral("lastModified"), InternetDateTime::format(*lastModified));
    if (sessionURLString)
        entry.insert(QStringLiteral("sessionURLString"), *sessionURLString);
    entry.insert(QStringLiteral("uploadedOffset"), uploadedOffset);
    entry.insert(QStringLiteral("lastSaved"), InternetDateTime::format(lastSaved));
    if (failedAttempts)
        entry.insert(QStringLiteral("failedAttempts"), *failedAttempts);
    if (relativeTo)
        entry.insert(QStringLiteral("relativeTo"), *relativeTo);
    if (rootID)
        entry.insert(QStringLiteral("rootID"), *rootID);
    if (lastFailedAttempt)
        entry.insert(QStringLiteral("lastFailedAttempt"), InternetDateTime::format(*lastFailedAttempt));
    return entry;
}

ResumableUploadStateStore::UploadState ResumableUploadStateStore::UploadState::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value);
    UploadState state;
    state.filePath = reader.requiredString(QStringLiteral("filePath"));
    state.fileSize = reader.requiredInt64(QStringLiteral("fileSize"));
    state.lastModified = optionalDate(reader, QStringLiteral("lastModified"));
    state.sessionURLString = reader.optionalString(QStringLiteral("sessionURLString"));
    state.uploadedOffset = reader.requiredInt64(QStringLiteral("uploadedOffset"));
    state.lastSaved = requiredDate(reader, QStringLiteral("lastSaved"));
    if (const std::optional<qint64> attempts = reader.optionalInt64(QStringLiteral("failedAttempts"))) {
        // A count past the integer range is no count at all, rather than a wrapped-around one.
        state.failedAttempts = IntegerRange::narrowed<int>(*attempts);
        if (!state.failedAttempts && LogOnce::first(QStringLiteral("[ResumableUploadStateStore] ") + state.filePath))
            AppLogger::log(QStringLiteral("[ResumableUploadStateStore] The failed-attempt count of %1 is out of "
                                          "range; read as absent.")
                               .arg(state.filePath),
                LogLevel::Warn);
    }
    state.relativeTo = reader.optionalString(QStringLiteral("relativeTo"));
    state.rootID = reader.optionalString(QStringLiteral("rootID"));
    state.lastFailedAttempt = optionalDate(reader, QStringLiteral("lastFailedAttempt"));
    return state;
}

QByteArray ResumableUploadStateSnapshot::encode() const
{
    QJsonObject entries;
    for (auto it = uploads.cbegin(); it != uploads.cend(); ++it)
        entries.insert(it.key(), it.value().toJson());
    QJsonObject root;
    root.insert(QStringLiteral("uploads"), entries);
    root.insert(QStringLiteral("timestamp"), InternetDateTime::format(timestamp));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<ResumableUploadStateSnapshot> ResumableUploadStateSnapshot::decode(
    const QByteArray& bytes, QStringList* skipped)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue wrapped = root.value(QStringLiteral("uploads"));
    const QJsonObject entries = wrapped.isObject() ? wrapped.toObject() : root;

    ResumableUploadStateSnapshot snapshot;
    if (wrapped.isObject()) {
        if (std::optional<QDateTime> written
            = InternetDateTime::parse(root.value(QStringLiteral("timestamp")).toString()))
            snapshot.timestamp = *written;
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        try {
            snapshot.uploads.insert(it.key(), ResumableUploadStateStore::UploadState::fromJson(it.value()));
        } catch (const DecodingError&) {
            if (skipped)
                skipped->append(it.key());
        }
    }
    return snapshot;
}

} // namespace tarnwick
