#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tarnwick {

// Builds, writes, reads and removes periodic launch-agent property lists. The system never installs one; an agent
// of this shape is only ever removed as legacy.
class LaunchAgentHelper {
public:
    // "Label" = label unchanged, "ProgramArguments", "RunAtLoad", and "StartInterval" / "StartCalendarInterval" when
    // given (both may be present). No log paths.
    static QVariantMap makePlist(const QString& label, std::optional<qint64> startInterval,
        const std::optional<QVariantMap>& calendarInterval, bool runAtLoad, const QStringList& programArguments);

    // Serialises as an XML property list and replaces the file atomically. Throws PropertyListError or
    // FileSystemError.
    static void writePlist(const QVariantMap& plist, const QString& filePath);
    // Writes into `directory` under `fileName`, by default the "Label" text (or "com.coretarnwick") + ".backup.plist";
    // returns the file's path.
    static QString write(
        const QVariantMap& plist, const QString& directory, const std::optional<QString>& fileName = std::nullopt);
    // Throws FileSystemError when the file cannot be read, PropertyListError when it is not a property list, and
    // LaunchAgentHelperError::invalidPlist() when its top level is not a dictionary.
    static QVariantMap readPlist(const QString& filePath);
    // Deletes the file or folder; throws FileSystemError, also when nothing is there.
    static void remove(const QString& path);

    static inline const QString defaultLabel = QStringLiteral("com.coretarnwick");
    static inline const QString fileSuffix = QStringLiteral(".backup.plist");
};

} // namespace tarnwick
