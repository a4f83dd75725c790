#include "app/mapping/file_mapping.h"
#include "app/services/backup_constants.h"
#include "core/decoding_error.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/temp_environment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

FileMapping uploaded(std::optional<qint64> size, std::optional<QDateTime> mtime, bool encrypted)
{
    FileMapping row = fileRow(QStringLiteral("v"), QStringLiteral("/f"));
    row.lastUploadedSize = size;
    row.lastUploadedMTime = mtime;
    row.isEncrypted = encrypted;
    return row;
}

class EncryptionHook {
public:
    explicit EncryptionHook(std::function<bool()> hook) { FileMapping::setEncryptionActiveHook(std::move(hook)); }
    ~EncryptionHook() { FileMapping::setEncryptionActiveHook({}); }
};

} // namespace

TEST(FileMapping, SkipTestComparesSizeTimeWithinOneSecondAndEncryption)
{
    const QDateTime stored = utc(2025, 1, 1, 12, 0, 0, 0);
    struct Case {
        const char* name;
        FileMapping row;
        std::optional<qint64> size;
        std::optional<QDateTime> mtime;
        bool encrypted;
        bool unchanged;
    };
    const std::vector<Case> cases = {
        { "same everything", uploaded(10, stored, false), 10, stored, false, true },
        { "0.999 s later", uploaded(10, stored, false), 10, stored.addMSecs(999), false, true },
        { "0.999 s earlier", uploaded(10, stored, false), 10, stored.addMSecs(-999), false, true },
        { "exactly 1.0 s later", uploaded(10, stored, false), 10, stored.addMSecs(1000), false, false },
        { "exactly 1.0 s earlier", uploaded(10, stored, false), 10, stored.addMSecs(-1000), false, false },
        { "other size", uploaded(10, stored, false), 11, stored, false, false },
        { "encryption switched on since", uploaded(10, stored, false), 10, stored, true, false },
        { "encryption switched off since", uploaded(10, stored, true), 10, stored, false, false },
        { "encrypted both times", uploaded(10, stored, true), 10, stored, true, true },
        { "stored size cleared", uploaded(std::nullopt, stored, false), 10, stored, false, false },
        { "stored time cleared", uploaded(10, std::nullopt, false), 10, stored, false, false },
        { "local size unreadable", uploaded(10, stored, false), std::nullopt, stored, false, false },
        { "local time unreadable", uploaded(10, stored, false), 10, std::nullopt, false, false },
        { "local time invalid", uploaded(10, stored, false), 10, QDateTime(), false, false },
        { "stored time invalid", uploaded(10, QDateTime(), false), 10, stored, false, false },
        { "both times invalid", uploaded(10, QDateTime(), false), 10, QDateTime(), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row.isUnchanged(c.size, c.mtime, c.encrypted), c.unchanged);
    }
}

TEST(FileMapping, CurrentEncryptionFlagNeedsPreferenceAndActiveKeyAndAsksBoth)
{
    TempEnvironment env;
    int asked = 0;
    bool active = false;
    EncryptionHook hook([&] {
        ++asked;
        return active;
    });
    SharedDefaults& defaults = BackupConstants::sharedDefaults();

    defaults.setValue(QStringLiteral("isEncryptionEnabled"), false);
    active = true;
    EXPECT_FALSE(FileMapping::currentEncryptionFlag());
    EXPECT_EQ(asked, 1) << "the key lifecycle is asked even when the preference is off";

    defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
    active = false;
    EXPECT_FALSE(FileMapping::currentEncryptionFlag());
    active = true;
    EXPECT_TRUE(FileMapping::currentEncryptionFlag());
}

// The skip test cannot fall back to asking the keyring: the caller must hand it the state of the run.
template <typename Row>
concept SkipTestWithoutEncryptionState = requires(const Row& row)
{
    row.isUnchanged(std::optional<qint64>(), std::optional<QDateTime>());
};
static_assert(!SkipTestWithoutEncryptionState<FileMapping>);

TEST(FileMapping, SkipTestNeverAsksTheKeyLifecycle)
{
    TempEnvironment env;
    int asked = 0;
    EncryptionHook hook([&] {
        ++asked;
        return true;
    });
    BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
    const QDateTime stored = utc(2025, 1, 1);
    for (int file = 0; file < 100; ++file) {
        EXPECT_TRUE(uploaded(10, stored, true).isUnchanged(10, stored, true));
        EXPECT_FALSE(uploaded(10, stored, false).isUnchanged(10, stored, true));
    }
    EXPECT_EQ(asked, 0);
}

TEST(FileMapping, ConstructionDefaultsTheProviderButDecodingKeepsItAbsent)
{
    const FileMapping built(QStringLiteral("v"), QStringLiteral("/a"), std::nullopt, std::nullopt, QStringLiteral("x"),
        std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(built.providerID, QStringLiteral("google_drive"));

    const FileMapping decoded = FileMapping::fromJson(
        QJsonDocument::fromJson(R"({"canonicalPath":"/a","driveFileID":"x","isFolder":false})").object());
    EXPECT_FALSE(decoded.providerID.has_value());
}

TEST(FileMapping, JsonDecodingRules)
{
    struct Case {
        const char* name;
        const char* json;
        bool decodes;
        QString vault;
        bool encrypted;
    };
    const std::vector<Case> cases = {
        { "no vault", R"({"canonicalPath":"/a","driveFileID":"x","isFolder":true})", true, "google_drive_legacy",
            false },
        { "vault of the wrong kind", R"({"vaultUID":5,"canonicalPath":"/a","driveFileID":"x","isFolder":true})", true,
            "google_drive_legacy", false },
        { "null vault", R"({"vaultUID":null,"canonicalPath":"/a","driveFileID":"x","isFolder":true})", true,
            "google_drive_legacy", false },
        { "vault and encryption",
            R"({"vaultUID":"box_1","canonicalPath":"/a","driveFileID":"x","isFolder":true,"isEncrypted":true})", true,
            "box_1", true },
        { "no isFolder", R"({"canonicalPath":"/a","driveFileID":"x"})", false, {}, false },
        { "no driveFileID", R"({"canonicalPath":"/a","isFolder":true})", false, {}, false },
        { "no canonicalPath", R"({"driveFileID":"x","isFolder":true})", false, {}, false },
        { "etag of the wrong kind", R"({"canonicalPath":"/a","driveFileID":"x","isFolder":true,"etag":3})", false, {},
            false },
        { "date of the wrong kind", R"({"canonicalPath":"/a","driveFileID":"x","isFolder":true,"lastBackupDate":"x"})",
            false, {}, false },
        { "not an object", R"([1])", false, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonDocument document = QJsonDocument::fromJson(c.json);
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (!c.decodes) {
            EXPECT_THROW(FileMapping::fromJson(value), DecodingError);
            continue;
        }
        const FileMapping mapping = FileMapping::fromJson(value);
        EXPECT_EQ(mapping.vaultUID, c.vault);
        EXPECT_EQ(mapping.isEncrypted, c.encrypted);
    }
}

TEST(FileMapping, LegacyDateNumbersOutsideTheStorableYearsReadAsAbsent)
{
    struct Case {
        const char* name;
        double seconds;
        std::optional<QDateTime> date;
    };
    const std::vector<Case> cases = {
        { "a minute after 2001", 60.5, utc(2001, 1, 1, 0, 1, 0, 500) },
        { "before 2001", -86400.0, utc(2000, 12, 31) },
        { "last millisecond of 9999", 252423993599.999, utc(9999, 12, 31, 23, 59, 59, 999) },
        { "first day of year 1", -63113904000.0, utc(1, 1, 1) },
        { "year 10000", 252423993600.0, std::nullopt },
        { "before year 1", -63113904001.0, std::nullopt },
        { "beyond any integer of milliseconds", 1e300, std::nullopt },
        { "far before any integer of milliseconds", -1e300, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject json { { QStringLiteral("canonicalPath"), QStringLiteral("/a") },
            { QStringLiteral("driveFileID"), QStringLiteral("x") }, { QStringLiteral("isFolder"), false },
            { QStringLiteral("lastUploadedMTime"), c.seconds } };
        EXPECT_EQ(FileMapping::fromJson(json).lastUploadedMTime, c.date);
    }
}

TEST(FileMapping, JsonRoundTripUsesSecondsSince2001AndOmitsAbsentFields)
{
    FileMapping row = fileRow(QStringLiteral("v"), QStringLiteral("/a"), std::nullopt, std::nullopt);
    row.lastBackupDate = utc(2001, 1, 1, 0, 1, 0, 500);
    const QJsonObject json = row.toJson();
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("lastBackupDate")).toDouble(), 60.5);
    EXPECT_FALSE(json.contains(QStringLiteral("relativeTo")));
    EXPECT_FALSE(json.contains(QStringLiteral("lastRemoteVerificationDate")));
    EXPECT_TRUE(json.contains(QStringLiteral("isEncrypted")));
    EXPECT_EQ(FileMapping::fromJson(json), row);
}

TEST(FileMapping, DatabaseDateTextRoundTripsWithMilliseconds)
{
    const QDateTime date = utc(2025, 3, 1, 10, 15, 30, 7);
    const std::string text = FileMapping::databaseDate(date);
    EXPECT_EQ(text, "2025-03-01 10:15:30.007");
    EXPECT_EQ(FileMapping::parseDatabaseDate(text.data(), int(text.size())), date);
    for (const char* other : { "2025-03-01T10:15:30.007Z", "2025-03-01 10:15:30.0070" }) {
        SCOPED_TRACE(other);
        EXPECT_EQ(FileMapping::parseDatabaseDate(other, int(strlen(other))), date);
    }
    for (const char* bad : { "", "2025-03-01", "2025-13-01 00:00:00", "yesterday" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FileMapping::parseDatabaseDate(bad, int(strlen(bad))).has_value());
    }
}
