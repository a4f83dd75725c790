#include "core/reports/backup_report.h"

#include "core/decoding_error.h"
#include "core/json_object_reader.h"
#include "core/reference_date.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace tarnwick {

namespace {

QUuid parseUuid(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        throw DecodingError::dataCorrupted(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    return QUuid::fromString(text);
}

template <typename T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    seed = qHashMulti(seed, value.has_value());
    return value ? qHashMulti(seed, *value) : seed;
}

} // namespace

BackupReport::BackupReport(QUuid id, QDateTime createdAt, bool success, qint64 uploadedFileCount,
    qint64 unchangedFileCount, qint64 failedFileCount, QStringList failedFiles, QStringList includedFolders,
    std::optional<QString> notes, bool viewed, std::optional<ReportKind> kind, std::optional<QString> exportTargetURL,
    std::optional<QString> exportTargetId)
    : m_id(id)
    , m_createdAt(std::move(createdAt))
    , m_success(success)
    , m_unchangedFileCount(unchangedFileCount)
    , m_uploadedFileCount(uploadedFileCount)
    , m_failedFileCount(failedFileCount)
    , m_failedFiles(std::move(failedFiles))
    , m_includedFolders(std::move(includedFolders))
    , m_notes(std::move(notes))
    , m_viewed(viewed)
    , m_kind(kind)
    , m_exportTargetURL(std::move(exportTargetURL))
    , m_exportTargetId(std::move(exportTargetId))
{
}

QJsonObject BackupReport::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), m_id.toString(QUuid::WithoutBraces).toUpper());
    json.insert(QStringLiteral("createdAt"), ReferenceDate::secondsSinceReferenceDate(m_createdAt));
    json.insert(QStringLiteral("success"), m_success);
    json.insert(QStringLiteral("unchangedFileCount"), m_unchangedFileCount);
    json.insert(QStringLiteral("uploadedFileCount"), m_uploadedFileCount);
    json.insert(QStringLiteral("failedFileCount"), m_failedFileCount);
    json.insert(QStringLiteral("failedFiles"), QJsonArray::fromStringList(m_failedFiles));
    json.insert(QStringLiteral("includedFolders"), QJsonArray::fromStringList(m_includedFolders));
    if (m_notes)
        json.insert(QStringLiteral("notes"), *m_notes);
    json.insert(QStringLiteral("viewed"), m_viewed);
    if (m_kind)
        json.insert(QStringLiteral("kind"), m_kind->storedText());
    if (m_exportTargetURL)
        json.insert(QStringLiteral("exportTargetURL"), *m_exportTargetURL);
    if (m_exportTargetId)
        json.insert(QStringLiteral("exportTargetId"), *m_exportTargetId);
    if (m_vaultUID)
        json.insert(QStringLiteral("vaultUID"), *m_vaultUID);
    return json;
}

BackupReport BackupReport::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    BackupReport report;
    report.m_id = parseUuid(reader.requiredString(QStringLiteral("id")));
    const std::optional<QDateTime> createdAt
        = ReferenceDate::fromSecondsSinceReferenceDate(reader.requiredDouble(QStringLiteral("createdAt")));
    if (!createdAt)
        throw DecodingError::dataCorrupted(QStringLiteral("Date in \"createdAt\" is out of range."));
    report.m_createdAt = *createdAt;
    report.m_success = reader.requiredBool(QStringLiteral("success"));
    report.m_uploadedFileCount = reader.requiredInt64(QStringLiteral("uploadedFileCount"));
    report.m_unchangedFileCount = reader.optionalInt64(QStringLiteral("unchangedFileCount")).value_or(0);
    report.m_failedFileCount = reader.requiredInt64(QStringLiteral("failedFileCount"));
    report.m_failedFiles = reader.requiredStringList(QStringLiteral("failedFiles"));
    report.m_includedFolders = reader.requiredStringList(QStringLiteral("includedFolders"));
    report.m_notes = reader.optionalString(QStringLiteral("notes"));
    report.m_viewed = reader.requiredBool(QStringLiteral("viewed"));
    if (const std::optional<QString> kindText = reader.optionalString(QStringLiteral("kind"))) {
        report.m_kind = ReportKind::fromStoredText(*kindText);
        if (!report.m_kind) {
            throw DecodingError::dataCorrupted(
                QStringLiteral("Cannot initialize ReportKind from invalid value \"%1\".").arg(*kindText));
        }
    }
    report.m_exportTargetURL = reader.optionalString(QStringLiteral("exportTargetURL"));
    report.m_exportTargetId = reader.optionalString(QStringLiteral("exportTargetId"));
    report.m_vaultUID = reader.optionalString(QStringLiteral("vaultUID"));
    return report;
}

size_t qHash(const BackupReport& report, size_t seed) noexcept
{
    seed = qHashMulti(seed, report.id(), report.createdAt(), report.success(), report.unchangedFileCount(),
        report.uploadedFileCount(), report.failedFileCount(), report.failedFiles(), report.includedFolders());
    seed = hashOptional(report.notes(), seed);
    seed = qHashMulti(seed, report.viewed());
    seed = hashOptional(report.kind(), seed);
    seed = hashOptional(report.exportTargetURL(), seed);
    seed = hashOptional(report.exportTargetId(), seed);
    return hashOptional(report.vaultUID(), seed);
}

} // namespace tarnwick
