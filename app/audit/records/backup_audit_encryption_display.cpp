#include "app/audit/records/backup_audit_encryption_display.h"

#include "app/audit/records/raw_value_table.h"
#include "app/mapping/file_mapping.h"

namespace tarnwick {

namespace {

constexpr RawValueEntry<BackupAuditEncryptionDisplay> encryptions[] = {
    { BackupAuditEncryptionDisplay::encrypted, "encrypted" },
    { BackupAuditEncryptionDisplay::notEncrypted, "notEncrypted" },
    { BackupAuditEncryptionDisplay::unknown, "unknown" },
};

constexpr RawValueEntry<BackupAuditEncryptionDisplay> displayTexts[] = {
    { BackupAuditEncryptionDisplay::encrypted, "Encrypted" },
    { BackupAuditEncryptionDisplay::notEncrypted, "Not encrypted" },
    { BackupAuditEncryptionDisplay::unknown, "Unknown" },
};

} // namespace

QString rawValue(BackupAuditEncryptionDisplay encryption)
{
    return rawValueIn(encryptions, encryption);
}

std::optional<BackupAuditEncryptionDisplay> backupAuditEncryptionDisplay(const QString& rawValue)
{
    return valueForRawText(encryptions, rawValue);
}

QString displayText(BackupAuditEncryptionDisplay encryption)
{
    return rawValueIn(displayTexts, encryption);
}

BackupAuditEncryptionDisplay resolveEncryptionDisplay(const FileMapping* mapping, const QString& cloudName)
{
    if (mapping && mapping->isEncrypted)
        return BackupAuditEncryptionDisplay::encrypted;
    if (cloudName.toLower().endsWith(QStringLiteral(".enc")))
        return BackupAuditEncryptionDisplay::encrypted;
    return mapping ? BackupAuditEncryptionDisplay::notEncrypted : BackupAuditEncryptionDisplay::unknown;
}

} // namespace tarnwick
