#pragma once

#include "core/reports/report_kind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tarnwick {

// One finished user-visible operation: a backup run, a restore, an export to Google Drive or a folder deletion.
// Only `viewed` changes after creation.
class BackupReport {
public:
    BackupReport() = default;
    // Uploaded comes before unchanged here, unlike the field order.
    BackupReport(QUuid id, QDateTime createdAt, bool success, qint64 uploadedFileCount, qint64 unchangedFileCount,
        qint64 failedFileCount, QStringList failedFiles, QStringList includedFolders, std::optional<QString> notes,
        bool viewed, std::optional<ReportKind> kind, std::optional<QString> exportTargetURL,
        std::optional<QString> exportTargetId);

    const QUuid& id() const { return m_id; }
    const QDateTime& createdAt() const { return m_createdAt; }
    bool success() const { return m_success; }
    qint64 unchangedFileCount() const { return m_unchangedFileCount; }
    qint64 uploadedFileCount() const { return m_uploadedFileCount; }
    qint64 failedFileCount() const { return m_failedFileCount; }
    const QStringList& failedFiles() const { return m_failedFiles; }
    const QStringList& includedFolders() const { return m_includedFolders; }
    const std::optional<QString>& notes() const { return m_notes; }
    bool viewed() const { return m_viewed; }
    const std::optional<ReportKind>& kind() const { return m_kind; }
    const std::optional<QString>& exportTargetURL() const { return m_exportTargetURL; }
    const std::optional<QString>& exportTargetId() const { return m_exportTargetId; }

    // The account (vault) a backup run backed up to; absent in reports from before runs recorded it.
    const std::optional<QString>& vaultUID() const { return m_vaultUID; }

    void setViewed(bool viewed) { m_viewed = viewed; }
    // Set once, by the run that makes the report.
    void setVaultUID(std::optional<QString> vaultUID) { m_vaultUID = std::move(vaultUID); }

    // Every field in declaration order; absent optionals are left out, never written as null. The id is upper-case
    // hexadecimal with hyphens; createdAt is seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Throws DecodingError when a required key is missing, null or of the wrong type, or "kind" is not a known text.
    // A missing "unchangedFileCount" reads as 0.
    static BackupReport fromJson(const QJsonValue& json);

    bool operator==(const BackupReport&) const = default;

private:
    QUuid m_id;
    QDateTime m_createdAt;
    bool m_success = false;
    qint64 m_unchangedFileCount = 0;
    qint64 m_uploadedFileCount = 0;
    qint64 m_failedFileCount = 0;
    QStringList m_failedFiles;
    QStringList m_includedFolders;
    std::optional<QString> m_notes;
    bool m_viewed = false;
    std::optional<ReportKind> m_kind;
    std::optional<QString> m_exportTargetURL;
    std::optional<QString> m_exportTargetId;
    std::optional<QString> m_vaultUID;
};

size_t qHash(const BackupReport& report, size_t seed = 0) noexcept;

} // namespace tarnwick
