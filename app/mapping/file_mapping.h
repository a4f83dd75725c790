#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace SQLite {
class Statement;
}

namespace tarnwick {

// One row of the file-mapping table: a local file or folder, backed up under one root into one vault, stored as
// one remote item, with the size, modification time and encryption state it had at its last upload.
struct FileMapping {
    static inline const QString legacyVaultUID = QStringLiteral("google_drive_legacy");
    static inline const QString defaultProviderID = QStringLiteral("google_drive");
    static inline const QString rootPseudoPath = QStringLiteral("_tarnwick_root_");

    struct Columns {
        static constexpr auto vaultUID = "vaultUID";
        static constexpr auto canonicalPath = "canonicalPath";
        static constexpr auto relativeTo = "relativeTo";
        static constexpr auto rootID = "rootID";
        static constexpr auto driveFileID = "driveFileID";
        static constexpr auto providerID = "providerID";
    };

    // The fourteen columns in field order, as used by every SELECT and INSERT of a record.
    static constexpr auto columnList = "vaultUID, canonicalPath, relativeTo, rootID, driveFileID, providerID, "
                                       "lastBackupDate, etag, isFolder, lastUploadedSize, lastUploadedMTime, checksum, "
                                       "lastRemoteVerificationDate, isEncrypted";
    static constexpr int columnCount = 14;
    // The columns the skip check and the folder lookup of a backup run read, in the order fromSkipCheckRow() takes.
    static constexpr auto skipCheckColumnList
        = "canonicalPath, driveFileID, providerID, isFolder, lastUploadedSize, lastUploadedMTime, isEncrypted";

    FileMapping() = default;
    // An absent provider becomes "google_drive".
    FileMapping(QString vaultUID, QString canonicalPath, std::optional<QString> relativeTo,
        std::optional<QString> rootID, QString driveFileID, std::optional<QString> providerID,
        std::optional<QDateTime> lastBackupDate, std::optional<QString> etag, bool isFolder,
        std::optional<qint64> lastUploadedSize, std::optional<QDateTime> lastUploadedMTime,
        std::optional<QString> checksum, std::optional<QDateTime> lastRemoteVerificationDate, bool isEncrypted);

    QString vaultUID;
    QString canonicalPath;
    std::optional<QString> relativeTo;
    std::optional<QString> rootID;
    QString driveFileID;
    std::optional<QString> providerID;
    std::optional<QDateTime> lastBackupDate;
    std::optional<QString> etag;
    bool isFolder = false;
    std::optional<qint64> lastUploadedSize;
    std::optional<QDateTime> lastUploadedMTime;
    std::optional<QString> checksum;
    std::optional<QDateTime> lastRemoteVerificationDate;
    bool isEncrypted = false;

    bool operator==(const FileMapping&) const = default;

    // Whether a local file with this size and modification time may be skipped, given whether uploads of this run
    // are encrypted. Times less than one second apart count as equal; a time that is missing or not a valid date
    // means "changed". The caller works the encryption state out once per run: asking the keyring for every file
    // would cost several round trips (and perhaps an unlock prompt) each.
    bool isUnchanged(
        std::optional<qint64> size, std::optional<QDateTime> modificationDate, bool uploadsEncrypted) const;

    // True when uploads are encrypted now: "isEncryptionEnabled" in the shared preferences and the key lifecycle's
    // answer, both read on every call.
    static bool currentEncryptionFlag();
    // Whether the encryption subsystem holds a usable key for the active account; false until that subsystem
    // installs its answer.
    static void setEncryptionActiveHook(std::function<bool()> hook);

    // JSON form of the legacy mappings file; throws FileMappingDecodingError.
    static FileMapping fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // A row selected with `columnList` starting at `firstColumn`; throws FileMappingDecodingError.
    static FileMapping fromRow(const SQLite::Statement& statement, int firstColumn = 0);
    // A row selected with `skipCheckColumnList`, in `vaultUID` under `relativeTo` and `rootID`: the backup date,
    // entity tag, checksum and verification date are left out (absent). Throws FileMappingDecodingError.
    static FileMapping fromSkipCheckRow(const SQLite::Statement& statement, QString vaultUID,
        std::optional<QString> relativeTo, std::optional<QString> rootID);
    // Binds the fourteen values in `columnList` order starting at parameter `firstIndex`.
    void bindRow(SQLite::Statement& statement, int firstIndex = 1) const;

    // Whether the date can be stored: valid, and within years 1 to 9999 in UTC (the four-digit years of the
    // database's date text). Any other date is stored as absent.
    static bool isStorableDate(const QDateTime& date);
    // The database's date text, "yyyy-MM-dd HH:mm:ss.SSS" in UTC, of a storable date.
    static std::string databaseDate(const QDateTime& date);
    static std::optional<QDateTime> parseDatabaseDate(const char* text, int length);
};

} // namespace tarnwick
