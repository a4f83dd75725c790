/*
 * Maps each settings panel to its raw string and its title and back, and gives the panel lists the
 * window uses. fromRawValue finds a section by comparing the text with rawValue of every case in
 * allCases, so a new panel has to appear in both switches and in allCases or the lookup never
 * finds it.
 */
#include "app/settings/settings_section.h"

namespace tarnwick::settings_section {

QString rawValue(SettingsSection section)
{
    switch (section) {
    case SettingsSection::storageProvider:
        return QStringLiteral("storageProvider");
    case SettingsSection::general:
        return QStringLiteral("general");
    case SettingsSection::storageEncryption:
        return QStringLiteral("storageEncryption");
    case SettingsSection::uploadStrategy:
        return QStringLiteral("uploadStrategy");
    case SettingsSection::concurrencyRetries:
        return QStringLiteral("concurrencyRetries");
    case SettingsSection::auditReports:
        return QStringLiteral("auditReports");
    case SettingsSection::debug:
        return QStringLiteral("debug");
    }
    // Reached only for a value outside the listed enumerators, which then has an empty raw value.
    return {};
}

std::optional<SettingsSection> fromRawValue(const QString& raw)
{
    // A linear search with exact, case-sensitive QString equality: only "debug" gives debug, while
    // "Debug" or "debug " gives nullopt.
    for (SettingsSection section : allCases()) {
        if (rawValue(section) == raw)
            return section;
    }
    return std::nullopt;
}

QString title(SettingsSection section)
{
    switch (section) {
    case SettingsSection::storageProvider:
        return QStringLiteral("Storage Provider");
    case SettingsSection::general:
        return QStringLiteral("General");
    case SettingsSection::storageEncryption:
        // The title differs from the raw value here and for auditReports, so a title cannot be
        // used to look a section up.
        return QStringLiteral("Storage");
    case SettingsSection::uploadStrategy:
        return QStringLiteral("Upload Strategy");
    case SettingsSection::concurrencyRetries:
        return QStringLiteral("Concurrency & Retries");
    case SettingsSection::auditReports:
        return QStringLiteral("Teams & Business");
    case SettingsSection::debug:
        return QStringLiteral("Debug");
    }
    return {};
}

QList<SettingsSection> allCases()
{
    return { SettingsSection::storageProvider, SettingsSection::general, SettingsSection::storageEncryption,
        SettingsSection::uploadStrategy, SettingsSection::concurrencyRetries, SettingsSection::auditReports,
        SettingsSection::debug };
}

QList<SettingsSection> visibleSections(bool isConnected)
{
    if (!isConnected)
        return { SettingsSection::storageProvider };
    return { SettingsSection::storageProvider, SettingsSection::auditReports, SettingsSection::general,
        SettingsSection::storageEncryption, SettingsSection::uploadStrategy, SettingsSection::concurrencyRetries,
        SettingsSection::debug };
}

QStringList rawValues(const QList<SettingsSection>& sections)
{
    QStringList values;
    // Keeps the given order and any duplicates.
    for (SettingsSection section : sections)
        values.append(rawValue(section));
    return values;
}

} // namespace tarnwick::settings_section
