#include "app/services/backup_constants.h"
#include "app/services/preferences/box_upload_settings.h"
#include "app/services/preferences/dropbox_upload_settings.h"

#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;

namespace {

class UploadSettingsTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }
};

} // namespace

TEST_F(UploadSettingsTest, EmptyPreferencesGiveTheDefaults)
{
    EXPECT_EQ(BoxUploadSettings::maxConcurrentUploads(), 4);
    EXPECT_EQ(BoxUploadSettings::errorRecoveryAttempts(), 5);
    EXPECT_EQ(BoxUploadSettings::largeFileThresholdMB(), 50);
    EXPECT_EQ(BoxUploadSettings::memoryBufferMB(), 10);
    EXPECT_EQ(BoxUploadSettings::largeFileThresholdBytes(), 50 * 1'048'576);
    EXPECT_EQ(BoxUploadSettings::memoryBufferBytes(), 10 * 1'048'576);
    EXPECT_EQ(DropboxUploadSettings::parallelTransferLimit(), 10);
    EXPECT_TRUE(DropboxUploadSettings::smallFileOptimization());
    EXPECT_EQ(DropboxUploadSettings::commitRate(), u"immediate");
    EXPECT_EQ(DropboxUploadSettings::deepIntegrityCheckInterval(), u"monthly");
}

TEST_F(UploadSettingsTest, IntegerTunablesReadAndWriteWithinTheirBounds)
{
    struct Case {
        const char* key;
        QVariant stored; // written by another writer
        int read;
        std::function<int()> getter;
    };
    const std::vector<Case> reads {
        { "app.box.maxConcurrentUploads", 0, 4, &BoxUploadSettings::maxConcurrentUploads },
        { "app.box.maxConcurrentUploads", -3, 4, &BoxUploadSettings::maxConcurrentUploads },
        { "app.box.maxConcurrentUploads", 1, 1, &BoxUploadSettings::maxConcurrentUploads },
        { "app.box.maxConcurrentUploads", 11, 10, &BoxUploadSettings::maxConcurrentUploads },
        { "app.box.maxConcurrentUploads", QStringLiteral("many"), 4, &BoxUploadSettings::maxConcurrentUploads },
        { "app.box.errorRecoveryAttempts", 50, 50, &BoxUploadSettings::errorRecoveryAttempts },
        { "app.box.errorRecoveryAttempts", 0, 5, &BoxUploadSettings::errorRecoveryAttempts },
        { "app.box.largeFileThresholdMB", 5, 20, &BoxUploadSettings::largeFileThresholdMB },
        { "app.box.largeFileThresholdMB", 500, 100, &BoxUploadSettings::largeFileThresholdMB },
        { "app.box.largeFileThresholdMB", 75, 75, &BoxUploadSettings::largeFileThresholdMB },
        { "app.box.memoryBufferMB", 15, 10, &BoxUploadSettings::memoryBufferMB },
        { "app.box.memoryBufferMB", 20, 20, &BoxUploadSettings::memoryBufferMB },
        { "app.box.memoryBufferMB", 5, 5, &BoxUploadSettings::memoryBufferMB },
        { "app.dropbox.parallelTransferLimit", 1, 1, &DropboxUploadSettings::parallelTransferLimit },
        { "app.dropbox.parallelTransferLimit", 31, 30, &DropboxUploadSettings::parallelTransferLimit },
        { "app.dropbox.parallelTransferLimit", 0, 10, &DropboxUploadSettings::parallelTransferLimit },
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(std::string(c.key) + " stored " + c.stored.toString().toStdString());
        defaults().setValue(QLatin1String(c.key), c.stored);
        EXPECT_EQ(c.getter(), c.read);
    }

    struct Write {
        const char* key;
        int value;
        qint64 stored;
        std::function<void(int)> setter;
    };
    const std::vector<Write> writes {
        { "app.box.maxConcurrentUploads", 0, 1, &BoxUploadSettings::setMaxConcurrentUploads },
        { "app.box.maxConcurrentUploads", 12, 10, &BoxUploadSettings::setMaxConcurrentUploads },
        { "app.box.errorRecoveryAttempts", 50, 20, &BoxUploadSettings::setErrorRecoveryAttempts },
        { "app.box.errorRecoveryAttempts", -1, 1, &BoxUploadSettings::setErrorRecoveryAttempts },
        { "app.box.largeFileThresholdMB", 0, 20, &BoxUploadSettings::setLargeFileThresholdMB },
        { "app.box.largeFileThresholdMB", 101, 100, &BoxUploadSettings::setLargeFileThresholdMB },
        { "app.box.memoryBufferMB", 15, 10, &BoxUploadSettings::setMemoryBufferMB },
        { "app.box.memoryBufferMB", 20, 20, &BoxUploadSettings::setMemoryBufferMB },
        { "app.dropbox.parallelTransferLimit", 0, 1, &DropboxUploadSettings::setParallelTransferLimit },
        { "app.dropbox.parallelTransferLimit", 31, 30, &DropboxUploadSettings::setParallelTransferLimit },
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(std::string(w.key) + " written " + std::to_string(w.value));
        w.setter(w.value);
        EXPECT_EQ(defaults().value(QLatin1String(w.key)), QVariant(w.stored));
    }
}

TEST_F(UploadSettingsTest, TextTunablesKeepOnlyTheirAllowedValues)
{
    DropboxUploadSettings::setCommitRate(QStringLiteral("Batch"));
    EXPECT_EQ(defaults().stringValue(DropboxUploadSettings::commitRateKey), u"immediate");
    DropboxUploadSettings::setCommitRate(QStringLiteral("batch"));
    EXPECT_EQ(DropboxUploadSettings::commitRate(), u"batch");
    defaults().setValue(DropboxUploadSettings::commitRateKey, QStringLiteral("hourly"));
    EXPECT_EQ(DropboxUploadSettings::commitRate(), u"hourly");

    defaults().setValue(DropboxUploadSettings::deepIntegrityCheckIntervalKey, QStringLiteral("daily"));
    EXPECT_EQ(DropboxUploadSettings::deepIntegrityCheckInterval(), u"monthly");
    DropboxUploadSettings::setDeepIntegrityCheckInterval(QStringLiteral("weekly"));
    EXPECT_EQ(DropboxUploadSettings::deepIntegrityCheckInterval(), u"weekly");
    DropboxUploadSettings::setDeepIntegrityCheckInterval(QStringLiteral("Weekly"));
    EXPECT_EQ(defaults().stringValue(DropboxUploadSettings::deepIntegrityCheckIntervalKey), u"monthly");
}

TEST_F(UploadSettingsTest, SmallFileOptimizationIsOnUntilTurnedOff)
{
    DropboxUploadSettings::setSmallFileOptimization(false);
    EXPECT_FALSE(DropboxUploadSettings::smallFileOptimization());
    defaults().remove(DropboxUploadSettings::smallFileOptimizationKey);
    EXPECT_TRUE(DropboxUploadSettings::smallFileOptimization());
}
