#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

struct FileMapping;

// Whether the stored content of a revision is encrypted, as an audit report shows it.
enum class BackupAuditEncryptionDisplay { encrypted, notEncrypted, unknown };

QString rawValue(BackupAuditEncryptionDisplay encryption);
std::optional<BackupAuditEncryptionDisplay> backupAuditEncryptionDisplay(const QString& rawValue);
// "Encrypted", "Not encrypted", "Unknown".
QString displayText(BackupAuditEncryptionDisplay encryption);

// Encrypted when the mapping row says so or the cloud name ends in ".enc" (any letter case); otherwise not
// encrypted with a mapping row and unknown without one.
BackupAuditEncryptionDisplay resolveEncryptionDisplay(const FileMapping* mapping, const QString& cloudName);

} // namespace tarnwick
