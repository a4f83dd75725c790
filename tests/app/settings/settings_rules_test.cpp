// The pure rules of the settings screens: the wrapping steppers, the two preset-or-custom steppers, the custom texts
// and their checks, the ignore list, the sections, and the upload tunables with their defaults and clamps.

#include "app/services/backup_constants.h"
#include "app/settings/settings_section.h"
#include "app/settings/settings_steppers.h"
#include "app/settings/settings_text_rules.h"
#include "app/settings/upload_settings.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarnwick::test {
namespace {

using settings_steppers::PresetChoice;

// One row of the wrapping-stepper table: a start value, the expected results of wrapUp and
// wrapDown, and the stepper's range and step.
struct WrapCase {
    const char* row;
    double value;
    double up;
    double down;
    double min;
    double max;
    double step;
};

// At the ends the steppers wrap. For chunk size, 1024 up gives 32 and 32 down gives 1024. A value
// above the range, as when loaded from storage, goes up to min but down by a plain step: 4096 down
// gives 4064 and 50 down gives 49. EXPECT_DOUBLE_EQ absorbs rounding in the 0.5 steps.
TEST(SettingsSteppers, EveryWrappingStepperMovesByItsStepAndWrapsAtBothEnds)
{
    const std::vector<WrapCase> cases {
        // Chunk Size 32...1024 KB by 32.
        { "chunk 256", 256, 288, 224, 32, 1024, 32 },
        { "chunk top", 1024, 32, 992, 32, 1024, 32 },
        { "chunk bottom", 32, 64, 1024, 32, 1024, 32 },
        { "chunk above range", 4096, 32, 4064, 32, 1024, 32 },
        // Box large-file threshold 20...100 MB by 10.
        { "box threshold top", 100, 20, 90, 20, 100, 10 },
        { "box threshold bottom", 20, 30, 100, 20, 100, 10 },
        // File Versions 0 ("Keep all")...30.
        { "versions top", 30, 0, 29, 0, 30, 1 },
        { "versions keep all", 0, 1, 30, 0, 30, 1 },
        { "versions one", 1, 2, 0, 0, 30, 1 },
        { "versions loaded 50", 50, 0, 49, 0, 30, 1 },
        // Simultaneous Folders and Network Connections 1...24.
        { "folders top", 24, 1, 23, 1, 24, 1 },
        { "folders bottom", 1, 2, 24, 1, 24, 1 },
        // Retry Attempts 1...15.
        { "retries top", 15, 1, 14, 1, 15, 1 },
        { "retries bottom", 1, 2, 15, 1, 15, 1 },
        { "retries loaded 20", 20, 1, 19, 1, 15, 1 },
        // Retry Wait Time 0.5...5.0 by 0.5.
        { "delay top", 5.0, 0.5, 4.5, 0.5, 5.0, 0.5 },
        { "delay bottom", 0.5, 1.0, 5.0, 0.5, 5.0, 0.5 },
        // Box uploads 1...10, Dropbox transfers 1...30.
        { "box uploads bottom", 1, 2, 10, 1, 10, 1 },
        { "dropbox transfers top", 30, 1, 29, 1, 30, 1 },
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_DOUBLE_EQ(settings_steppers::wrapUp(c.value, c.min, c.max, c.step), c.up);
        EXPECT_DOUBLE_EQ(settings_steppers::wrapDown(c.value, c.min, c.max, c.step), c.down);
    }
}

TEST(SettingsSteppers, SimultaneousFilesKeepsPresetsToFiveAndCustomValuesToTwentyFour)
{
    // A PresetChoice pairs a preset tag with custom text. Tag -1 means the custom text holds the
    // value.
    struct Case {
        const char* name;
        PresetChoice from;
        int direction;
        PresetChoice to;
        const char* label;
    };
    // Presets run up to 5, and any step past them turns custom: 5 up gives custom "6", and custom
    // 6 down gives back preset 5. Custom values stop at 24 going up, but tag 24 up wraps to 1.
    // Custom 40 down gives 39 with no clamp, while custom 40 up is clamped to 24. Text that is not
    // a number becomes custom "1" in either direction.
    const std::vector<Case> cases {
        { "preset 5 up", { 5, "" }, 1, { -1, "6" }, "6 Files" },
        { "custom 6 down", { -1, "6" }, -1, { 5, "" }, "5 Files" },
        { "custom 24 up stays", { -1, "24" }, 1, { -1, "24" }, "24 Files" },
        { "preset 1 down wraps", { 1, "" }, -1, { 24, "" }, "24 Files" },
        { "tag 24 up wraps", { 24, "" }, 1, { 1, "" }, "1 File" },
        { "not a number up", { -1, "many" }, 1, { -1, "1" }, "1 File" },
        { "not a number down", { -1, "many" }, -1, { -1, "1" }, "1 File" },
        { "custom 1 down", { -1, "1" }, -1, { 1, "" }, "1 File" },
        { "custom 40 down", { -1, "40" }, -1, { -1, "39" }, "39 Files" },
        { "custom 40 up", { -1, "40" }, 1, { -1, "24" }, "24 Files" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PresetChoice result = settings_steppers::stepSimultaneousFiles(c.from, c.direction);
        EXPECT_EQ(result, c.to);
        EXPECT_EQ(settings_steppers::simultaneousFilesLabel(result), QString::fromUtf8(c.label));
    }
    // A count of 0 or empty text has no number to show, so the label falls back to Custom.
    EXPECT_EQ(settings_steppers::simultaneousFilesLabel({ -1, "0" }), u"Custom");
    EXPECT_EQ(settings_steppers::simultaneousFilesLabel({ -1, "" }), u"Custom");
}

TEST(SettingsSteppers, LargeFileModeStepsTheEffectiveBytesThroughWholeMebibytes)
{
    // The tags here are byte counts, so preset 5 is 5 × 1048576 = 5242880 bytes.
    const qint64 mib = 1048576;
    struct Case {
        const char* name;
        PresetChoice from;
        int direction;
        PresetChoice to;
        const char* label; // of the result
    };
    // Presets sit at 5 and 10 MiB, and custom text wraps between 1 and 20. Fractions round toward
    // the step: 7.5 up gives 8 and 7.5 down gives 7. 0.95 down falls below 1 and wraps to 20.
    // Custom 64 is above the range and steps down to 63.
    const std::vector<Case> cases {
        { "preset 5 up", { 5 * mib, "" }, 1, { -1, "6" }, "6 MiB" },
        { "custom 6 down to preset 5", { -1, "6" }, -1, { 5 * mib, "" }, "5 MiB" },
        { "preset 2 down", { 2 * mib, "" }, -1, { -1, "1" }, "1 MiB" },
        { "custom 1 down wraps", { -1, "1" }, -1, { -1, "20" }, "20 MiB" },
        { "custom 20 up wraps", { -1, "20" }, 1, { -1, "1" }, "1 MiB" },
        { "custom 9 up to preset 10", { -1, "9" }, 1, { 10 * mib, "" }, "10 MiB" },
        { "custom 7.5 up", { -1, "7.5" }, 1, { -1, "8" }, "8 MiB" },
        { "custom 7.5 down", { -1, "7.5" }, -1, { -1, "7" }, "7 MiB" },
        { "custom 0.95 up", { -1, "0.95" }, 1, { -1, "1" }, "1 MiB" },
        { "custom 0.95 down wraps", { -1, "0.95" }, -1, { -1, "20" }, "20 MiB" },
        { "custom 64 down", { -1, "64" }, -1, { -1, "63" }, "63 MiB" },
        { "invalid text", { -1, "abc" }, 1, { -1, "1" }, "1 MiB" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PresetChoice result = settings_steppers::stepLargeFileThreshold(c.from, c.direction);
        EXPECT_EQ(result, c.to);
        EXPECT_EQ(settings_steppers::largeFileThresholdLabel(result), QString::fromUtf8(c.label));
    }
    EXPECT_EQ(settings_steppers::largeFileThresholdLabel({ -1, "7.5" }), u"7.5 MiB");
    // Text that is not a finite number gets the Custom label rather than a size.
    EXPECT_EQ(settings_steppers::largeFileThresholdLabel({ -1, "inf" }), u"Custom");
}

TEST(SettingsTextRules, CustomThresholdTextsConvertOnlyToBytesThatFit)
{
    struct Case {
        const char* text;
        std::optional<qint64> bytes;
    };
    // The text is mebibytes, so " 1.5 " gives 1.5 × 1048576 = 1572864 bytes. Surrounding
    // whitespace, exponents and hexadecimal text are accepted: "0x10" is 16 MiB = 16777216. Zero,
    // negatives, infinities, NaN, results beyond 64 bits or below one byte, units and comma
    // decimals give nullopt.
    const std::vector<Case> cases {
        { " 1.5 ", 1572864 },
        { "\t12.5\t", 13107200 },
        { "1e1", 10485760 },
        { "0x10", 16777216 },
        { "7.5", 7864320 },
        { "abc", std::nullopt },
        { "0", std::nullopt },
        { "-2", std::nullopt },
        { "", std::nullopt },
        { "inf", std::nullopt },
        { "infinity", std::nullopt },
        { "nan", std::nullopt },
        { "1e400", std::nullopt },
        { "1e13", std::nullopt }, // 1e13 MiB is past the 64-bit range of bytes
        { "1e-9", std::nullopt }, // less than one byte
        { "1.5MB", std::nullopt },
        { "1,5", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings_text::thresholdBytes(QString::fromUtf8(c.text)), c.bytes);
    }
}

TEST(SettingsTextRules, ThresholdTextsShowTwoDecimalsWithoutTrailingZeros)
{
    // 7864320 / 1048576 = 7.5 exactly, and 8388608 / 1048576 = 8.
    EXPECT_EQ(settings_text::thresholdText(7864320), u"7.5");
    EXPECT_EQ(settings_text::thresholdText(8388608), u"8");
    // 1000000 bytes is about 0.9537 MiB, which rounds to 0.95. 1048575 bytes is about 0.999999
    // MiB, which rounds to 1.00 and shows as "1".
    EXPECT_EQ(settings_text::thresholdText(1000000), u"0.95");
    EXPECT_EQ(settings_text::thresholdText(1048575), u"1");
}

TEST(SettingsTextRules, CustomCountsAreWholeSignedDecimalNumbers)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    // A sign and surrounding spaces are allowed. A decimal point, an exponent, a lone sign, and a
    // 20-digit value beyond qint64's range of about 9.22e18 all give nullopt.
    const std::vector<Case> cases {
        { "12", 12 },
        { "+4", 4 },
        { " 7 ", 7 },
        { "-3", -3 },
        { "4.0", std::nullopt },
        { "12345678901234567890", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "x", std::nullopt },
        { "1e2", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings_text::wholeNumber(QString::fromUtf8(c.text)), c.value);
    }
}

TEST(SettingsTextRules, TheIgnoreListKeepsOrderCaseAndRepeatsButNotBlankLines)
{
    // Each line is trimmed and blank lines are dropped. Order, case and the repeated .git are
    // kept.
    EXPECT_EQ(settings_text::ignoredPatterns(QStringLiteral("node_modules\n\n  .git  \nBuild\n.git")),
        QStringList({ QStringLiteral("node_modules"), QStringLiteral(".git"), QStringLiteral("Build"),
            QStringLiteral(".git") }));
    EXPECT_EQ(settings_text::ignoredPatterns(QString()), QStringList());
    // The reverse joins with single newlines and adds no trailing one.
    EXPECT_EQ(settings_text::ignoredPatternsText({ QStringLiteral("a"), QStringLiteral("b") }), u"a\nb");
}

TEST(SettingsSections, RawValuesTitlesAndTheOrderShown)
{
    EXPECT_EQ(settings_section::fromRawValue(QStringLiteral("storageProvider")), SettingsSection::storageProvider);
    // Raw values match case-sensitively, so "StorageProvider" is rejected.
    for (const char* raw : { "StorageProvider", "", "settings" })
        EXPECT_FALSE(settings_section::fromRawValue(QString::fromUtf8(raw)).has_value()) << raw;
    EXPECT_EQ(settings_section::allCases().size(), 7);
    // Every one of the seven sections survives the round trip through its raw value.
    for (SettingsSection section : settings_section::allCases())
        EXPECT_EQ(settings_section::fromRawValue(settings_section::rawValue(section)), section);
    EXPECT_EQ(settings_section::title(SettingsSection::auditReports), u"Teams & Business");
    EXPECT_EQ(settings_section::title(SettingsSection::storageEncryption), u"Storage");
    // With true, all seven sections are shown in this order, with Teams & Business second. With
    // false, only storageProvider remains.
    EXPECT_EQ(settings_section::rawValues(settings_section::visibleSections(true)),
        QStringList({ "storageProvider", "auditReports", "general", "storageEncryption", "uploadStrategy",
            "concurrencyRetries", "debug" }));
    EXPECT_EQ(
        settings_section::rawValues(settings_section::visibleSections(false)), QStringList({ "storageProvider" }));
}

// Gives each test the fresh environment from TempEnvironmentTest and a shortcut to the shared
// defaults that UploadSettings reads and writes.
class UploadSettingsStore : public TempEnvironmentTest {
protected:
    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }
};

TEST_F(UploadSettingsStore, AnEmptyStoreReadsTheDefaults)
{
    EXPECT_EQ(UploadSettings::chunkSizeKB(), 256);
    EXPECT_EQ(UploadSettings::maxUploadRetries(), 6);
    EXPECT_DOUBLE_EQ(UploadSettings::uploadBaseRetryDelay(), 0.5);
    EXPECT_EQ(UploadSettings::maxConcurrentPerHost(), 4);
    EXPECT_EQ(UploadSettings::revisionRetentionKeepRecent(), 3);
}

TEST_F(UploadSettingsStore, ReadsGiveStoredNumbersUnclampedAndDefaultsForAnythingElse)
{
    // A stored string is not read as a number, so the default 256 comes back.
    defaults().setValue(QStringLiteral("app.chunkSizeKB"), QStringLiteral("512"));
    EXPECT_EQ(UploadSettings::chunkSizeKB(), 256);
    defaults().setValue(QStringLiteral("app.chunkSizeKB"), 512);
    EXPECT_EQ(UploadSettings::chunkSizeKB(), 512);
    // Reads do not clamp: 8 is kept even though a write of 0 is clamped to 32.
    defaults().setValue(QStringLiteral("app.chunkSizeKB"), 8);
    EXPECT_EQ(UploadSettings::chunkSizeKB(), 8);
    // A stored bool is not taken as a count, so the default 4 comes back.
    defaults().setValue(QStringLiteral("app.maxConcurrentPerHost"), true);
    EXPECT_EQ(UploadSettings::maxConcurrentPerHost(), 4);
}

TEST_F(UploadSettingsStore, WritesClampToEachRange)
{
    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<double()> read;
        double stored;
    };
    // Write ranges: chunk size 32 to 10240 KB, retries 0 to 20, and a delay of at least 0, with
    // NaN stored as 0 and no upper limit (1000 is kept). Per host runs 1 to 64 and revisions 0 to
    // 100. The cases run in order on one store, and each write replaces the last value of its key.
    const std::vector<Case> cases {
        { "chunk 0", [] { UploadSettings::setChunkSizeKB(0); }, [] { return UploadSettings::chunkSizeKB(); }, 32 },
        { "chunk 20000", [] { UploadSettings::setChunkSizeKB(20000); }, [] { return UploadSettings::chunkSizeKB(); },
            10240 },
        { "retries 0", [] { UploadSettings::setMaxUploadRetries(0); },
            [] { return UploadSettings::maxUploadRetries(); }, 0 },
        { "retries -1", [] { UploadSettings::setMaxUploadRetries(-1); },
            [] { return UploadSettings::maxUploadRetries(); }, 0 },
        { "retries 25", [] { UploadSettings::setMaxUploadRetries(25); },
            [] { return UploadSettings::maxUploadRetries(); }, 20 },
        { "delay -3", [] { UploadSettings::setUploadBaseRetryDelay(-3); },
            [] { return UploadSettings::uploadBaseRetryDelay(); }, 0 },
        { "delay NaN", [] { UploadSettings::setUploadBaseRetryDelay(std::nan("")); },
            [] { return UploadSettings::uploadBaseRetryDelay(); }, 0 },
        { "delay 1000", [] { UploadSettings::setUploadBaseRetryDelay(1000); },
            [] { return UploadSettings::uploadBaseRetryDelay(); }, 1000 },
        { "per host 0", [] { UploadSettings::setMaxConcurrentPerHost(0); },
            [] { return UploadSettings::maxConcurrentPerHost(); }, 1 },
        { "per host 65", [] { UploadSettings::setMaxConcurrentPerHost(65); },
            [] { return UploadSettings::maxConcurrentPerHost(); }, 64 },
        { "revisions 150", [] { UploadSettings::setRevisionRetentionKeepRecent(150); },
            [] { return UploadSettings::revisionRetentionKeepRecent(); }, 100 },
        { "revisions -1", [] { UploadSettings::setRevisionRetentionKeepRecent(-1); },
            [] { return UploadSettings::revisionRetentionKeepRecent(); }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        EXPECT_DOUBLE_EQ(c.read(), c.stored);
    }
}

TEST_F(UploadSettingsStore, WithoutAContainerTheStandardPreferencesHoldTheValues)
{
    // The container path points at a directory that does not exist, and the value is expected to
    // land in the standard preferences, where it is read back.
    env.set("TARNWICK_GROUP_CONTAINER", "/proc/no-such-container");
    UploadSettings::setMaxUploadRetries(9);
    EXPECT_EQ(UploadSettings::maxUploadRetries(), 9);
    EXPECT_EQ(SharedDefaults::standard().integerValue(QStringLiteral("app.maxUploadRetries")), 9);
}

} // namespace
} // namespace tarnwick::test
