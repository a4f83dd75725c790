#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// The panels of the settings window. The raw value is the case name.
enum class SettingsSection {
    storageProvider,
    general,
    storageEncryption,
    uploadStrategy,
    concurrencyRetries,
    auditReports,
    debug
};

namespace settings_section {

QString rawValue(SettingsSection section);
// Exactly a raw value (case-sensitive); anything else is no section.
std::optional<SettingsSection> fromRawValue(const QString& raw);
// The panel title.
QString title(SettingsSection section);
// Declaration order.
QList<SettingsSection> allCases();
// The panels shown, in display order: all of them while an account is connected (the audit panel right after the
// storage provider), only the storage provider otherwise.
QList<SettingsSection> visibleSections(bool isConnected);
QStringList rawValues(const QList<SettingsSection>& sections);

} // namespace settings_section

} // namespace tarnwick
