// The settings model over a temporary preferences file: what it loads, what its save writes back, how a changed
// provider settles the encryption state (keys are kept per provider), and the settings that act at once.

#include "settings_test_support.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/backup_constants.h"
#include "app/settings/encryption_view_model.h"
#include "app/settings/settings_view_model.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Adds a model factory over the rig's services and counts calls of the model's close callback.
class SettingsModelTest : public SettingsRig {
protected:
    // The same defaults the services hand to the model, so what a test writes here is what the
    // next model loads.
    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }

    std::unique_ptr<SettingsViewModel> makeModel()
    {
        auto model = std::make_unique<SettingsViewModel>(services(), [this] { ++closed; });
        // The encryption model's state is refreshed to completion before the model is returned, so
        // its current step is settled when the test reads it.
        runTask(model->encryptionModel()->refreshState());
        return model;
    }

    // Loads, lets `edit` change the working copy, saves, and answers the model.
    std::unique_ptr<SettingsViewModel> saveAfter(const std::function<void(SettingsViewModel&)>& edit)
    {
        auto model = makeModel();
        edit(*model);
        // Saves with no previous provider.
        runTask(model->saveSettings(std::nullopt, false));
        return model;
    }

    int closed = 0;
};

TEST_F(SettingsModelTest, EmptyPreferencesShowTheDefaultsAndStoreGoogleDriveAsThePrimaryProvider)
{
    auto model = makeModel();
    EXPECT_EQ(model->selectedFormat(), u"YMD");
    // The threshold tag is in bytes: 5242880 is 5 × 1048576, the 5 MiB preset; an empty custom
    // text goes with a chosen preset.
    EXPECT_EQ(model->selectedThresholdTag(), 5242880);
    EXPECT_EQ(model->customThresholdMiB(), QString());
    EXPECT_EQ(model->selectedMaxUploadsTag(), 3);
    EXPECT_EQ(model->tempChunkSizeKB(), 256);
    EXPECT_EQ(model->tempMaxRetries(), 6);
    EXPECT_DOUBLE_EQ(model->tempBaseRetryDelay(), 0.5);
    EXPECT_EQ(model->tempMaxConcurrentPerHost(), 4);
    EXPECT_EQ(model->tempRevisionRetention(), 3);
    EXPECT_EQ(model->directoryConcurrentUploads(), 3);
    EXPECT_EQ(model->boxMaxConcurrentUploads(), 4);
    EXPECT_EQ(model->boxErrorRecoveryAttempts(), 5);
    EXPECT_EQ(model->boxLargeFileThresholdMB(), 50);
    EXPECT_EQ(model->boxMemoryBufferMB(), 10);
    EXPECT_EQ(model->dropboxParallelTransferLimit(), 10);
    EXPECT_TRUE(model->dropboxSmallFileOptimization());
    EXPECT_EQ(model->dropboxCommitRate(), u"immediate");
    EXPECT_EQ(model->dropboxDeepIntegrityCheckInterval(), u"monthly");
    EXPECT_EQ(model->localIgnoredPatterns(), u"node_modules\n.git\n.build\nderiveddata\n.gradle\n.ds_store");
    EXPECT_EQ(model->currentStorageProviderID(), StorageProviderIdentifier::googleDrive);
    EXPECT_FALSE(model->secondaryStorageProviderID().has_value());
    EXPECT_TRUE(model->statusBarIconEnabled());
    EXPECT_FALSE(model->godModeEnabled());
    // Loading alone writes the primary provider to the preferences, though nothing was saved.
    EXPECT_EQ(defaults().stringValue(QStringLiteral("storage.primaryProvider")), u"google_drive");
}

TEST_F(SettingsModelTest, StoredValuesLoadWithTheirFallbacksAndClamps)
{
    struct Case {
        const char* key;
        QVariant stored;
        std::function<QVariant(const SettingsViewModel&)> field;
        QVariant shown;
    };
    // One stored key per case, the field read back and the value shown. Zero falls back (0 retries
    // shows 6), out-of-range numbers are pulled in (15 Box uploads shows 10, a 5 MB threshold
    // shows 20), an unknown string falls back ("Batch" differs in case from "batch" and shows
    // immediate), and a value of the wrong type is ignored ("no" for the tray icon shows true).
    const std::vector<Case> cases {
        { "app.maxUploadRetries", 0, [](auto& m) { return m.tempMaxRetries(); }, 6 },
        { "app.maxUploadRetries", 11, [](auto& m) { return m.tempMaxRetries(); }, 11 },
        { "app.chunkSizeKB", 0, [](auto& m) { return m.tempChunkSizeKB(); }, 256 },
        { "app.uploadBaseRetryDelay", 0.0, [](auto& m) { return m.tempBaseRetryDelay(); }, 0.5 },
        { "app.uploadBaseRetryDelay", 2.5, [](auto& m) { return m.tempBaseRetryDelay(); }, 2.5 },
        { "app.directoryConcurrentUploads", 0, [](auto& m) { return m.directoryConcurrentUploads(); }, 3 },
        { "app.box.maxConcurrentUploads", 15, [](auto& m) { return m.boxMaxConcurrentUploads(); }, 10 },
        { "app.box.largeFileThresholdMB", 5, [](auto& m) { return m.boxLargeFileThresholdMB(); }, 20 },
        { "app.box.memoryBufferMB", 15, [](auto& m) { return m.boxMemoryBufferMB(); }, 10 },
        { "app.box.memoryBufferMB", 20, [](auto& m) { return m.boxMemoryBufferMB(); }, 20 },
        { "app.dropbox.parallelTransferLimit", 31, [](auto& m) { return m.dropboxParallelTransferLimit(); }, 30 },
        { "app.dropbox.smallFileOptimization", false, [](auto& m) { return m.dropboxSmallFileOptimization(); }, false },
        { "app.dropbox.commitRate", QStringLiteral("Batch"), [](auto& m) { return m.dropboxCommitRate(); },
            QStringLiteral("immediate") },
        { "app.dropbox.commitRate", QStringLiteral("batch"), [](auto& m) { return m.dropboxCommitRate(); },
            QStringLiteral("batch") },
        { "app.dropbox.deepIntegrityCheckInterval", QStringLiteral("daily"),
            [](auto& m) { return m.dropboxDeepIntegrityCheckInterval(); }, QStringLiteral("monthly") },
        { "app.dateFormat", QStringLiteral("DMY"), [](auto& m) { return m.selectedFormat(); }, QStringLiteral("DMY") },
        { "storage.primaryProvider", QStringLiteral("Dropbox"),
            [](auto& m) { return m.currentStorageProviderID().rawValue(); }, QStringLiteral("google_drive") },
        { "storage.secondaryProvider", QStringLiteral("box"),
            [](auto& m) { return m.secondaryStorageProviderID()->rawValue(); }, QStringLiteral("box") },
        { "settings.menuBarIconEnabled", QStringLiteral("no"), [](auto& m) { return m.statusBarIconEnabled(); }, true },
        { "settings.menuBarIconEnabled", false, [](auto& m) { return m.statusBarIconEnabled(); }, false },
        { "debug.godMode", true, [](auto& m) { return m.godModeEnabled(); }, true },
    };
    for (const Case& c : cases) {
        // Labels any failure with the key and stored value, since all cases run in one test.
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        defaults().setValue(QString::fromLatin1(c.key), c.stored);
        auto model = makeModel();
        EXPECT_EQ(c.field(*model), c.shown);
        // Removed so the next case starts from the same preferences.
        defaults().remove(QString::fromLatin1(c.key));
    }
}

TEST_F(SettingsModelTest, ThresholdsLoadAsPresetOrCustomAndAnUneditedCustomValueSavesItsExactBytes)
{
    struct Case {
        qint64 stored;
        qint64 tag;
        const char* text;
    };
    // Stored bytes, expected tag, custom text. 0 and -5 fall back to the 5 MiB preset and 10485760
    // is the 10 MiB preset. 7864320 / 1048576 = 7.5, and 8388608 is 8 MiB, not a preset, so both
    // show as custom with tag -1. 1000000 bytes is about 0.9537 MiB, shown as 0.95.
    const std::vector<Case> cases {
        { 0, 5242880, "" },
        { -5, 5242880, "" },
        { 10485760, 10485760, "" },
        { 7864320, -1, "7.5" },
        { 8388608, -1, "8" },
        { 1000000, -1, "0.95" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults().setValue(QStringLiteral("app.resumableThresholdBytes"), c.stored);
        auto model = saveAfter([](SettingsViewModel&) {});
        EXPECT_EQ(model->selectedThresholdTag(), c.tag);
        EXPECT_EQ(model->customThresholdMiB(), QString::fromUtf8(c.text));
        // Saved without an edit, the stored bytes stay as they were (the text is rounded to two decimals).
        EXPECT_EQ(
            defaults().integerValue(QStringLiteral("app.resumableThresholdBytes")), c.stored > 0 ? c.stored : 5242880);
    }
}

TEST_F(SettingsModelTest, CustomTextsSaveTheirValueOrTheFallback)
{
    struct Case {
        const char* threshold;
        qint64 thresholdSaved;
        const char* files;
        qint64 filesSaved;
        int tagAfterSave;
    };
    // Each case picks custom for both settings. " 1.5 " is trimmed and saves 1.5 × 1048576 =
    // 1572864; "1e1" reads as 10 MiB = 10485760; text that is not a positive finite number saves
    // 5242880. Upload counts take whole numbers only: "+4" saves 4, while "4.0", "0", "x" and ""
    // save 3. After the save, 4 and 3 show as presets, but 12 and 24 stay custom (-1).
    const std::vector<Case> cases {
        { " 1.5 ", 1572864, "12", 12, -1 },
        { "abc", 5242880, "+4", 4, 4 },
        { "0", 5242880, "0", 3, 3 },
        { "-2", 5242880, "x", 3, 3 },
        { "1e1", 10485760, "", 3, 3 },
        { "inf", 5242880, "4.0", 3, 3 },
        { "1e400", 5242880, "24", 24, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        auto model = saveAfter([&c](SettingsViewModel& m) {
            m.setSelectedThresholdTag(-1);
            m.setCustomThresholdMiB(QString::fromUtf8(c.threshold));
            m.setSelectedMaxUploadsTag(-1);
            m.setCustomMaxUploads(QString::fromUtf8(c.files));
        });
        EXPECT_EQ(defaults().integerValue(QStringLiteral("app.resumableThresholdBytes")), c.thresholdSaved);
        EXPECT_EQ(defaults().integerValue(QStringLiteral("app.maxConcurrentUploads")), c.filesSaved);
        EXPECT_EQ(model->selectedMaxUploadsTag(), c.tagAfterSave);
    }
}

TEST_F(SettingsModelTest, TheValidityChecksRejectWhatCannotBeSaved)
{
    auto model = makeModel();
    // Both checks pass on a fresh model, where presets are selected.
    EXPECT_TRUE(model->isThresholdSelectionValid());
    EXPECT_TRUE(model->isMaxUploadsSelectionValid());
    // Custom is chosen for both before the texts are tried, so the checks judge the texts
    // themselves.
    model->setSelectedThresholdTag(-1);
    model->setSelectedMaxUploadsTag(-1);
    for (const char* text : { " 12.5 ", "0x10", "1e1" }) {
        model->setCustomThresholdMiB(QString::fromUtf8(text));
        EXPECT_TRUE(model->isThresholdSelectionValid()) << text;
    }
    // Zero, negatives, non-numbers, empty text, infinity, overflow and NaN are all refused as
    // thresholds.
    for (const char* text : { "0", "-1", "abc", "", "inf", "1e400", "nan" }) {
        model->setCustomThresholdMiB(QString::fromUtf8(text));
        EXPECT_FALSE(model->isThresholdSelectionValid()) << text;
    }
    for (const char* text : { "+4", "7", " 30 " }) {
        model->setCustomMaxUploads(QString::fromUtf8(text));
        EXPECT_TRUE(model->isMaxUploadsSelectionValid()) << text;
    }
    // Upload counts must be positive whole numbers: a decimal, a 20-digit number too large for a
    // 64-bit integer, zero, a negative and empty text all fail.
    for (const char* text : { "4.0", "12345678901234567890", "0", "-2", "" }) {
        model->setCustomMaxUploads(QString::fromUtf8(text));
        EXPECT_FALSE(model->isMaxUploadsSelectionValid()) << text;
    }
}

TEST_F(SettingsModelTest, LargeFileModeSteppedFromFiveToSixMebibytesReloadsAsSix)
{
    // One step up from the 5 MiB preset saves 6 × 1048576 = 6291456 bytes.
    auto model = saveAfter([](SettingsViewModel& m) { m.stepSetting(SettingsViewModel::LargeFileMode, 1); });
    EXPECT_EQ(defaults().integerValue(QStringLiteral("app.resumableThresholdBytes")), 6291456);
    auto reloaded = makeModel();
    // 6 MiB is not a preset, so the reload selects custom with the text "6" and a stepper label in
    // MiB.
    EXPECT_EQ(reloaded->selectedThresholdTag(), -1);
    EXPECT_EQ(reloaded->customThresholdMiB(), u"6");
    EXPECT_EQ(reloaded->stepperLabels().value(QStringLiteral("largeFileMode")).toString(), u"6 MiB");
    // Stepping down from the custom 6 MiB lands back on the 5 MiB preset tag.
    reloaded->stepSetting(SettingsViewModel::LargeFileMode, -1);
    EXPECT_EQ(reloaded->selectedThresholdTag(), 5242880);
}

TEST_F(SettingsModelTest, TheSaveWritesEveryValueWithItsClamp)
{
    // Each edit is out of range or unnormalised on purpose. The save stores 10240 for 20000 KB
    // chunks, 20 for 25 retries, 0 for a -1 delay, 1 for zero per-host connections, 100 for 150
    // kept revisions, 10 for 40 Box uploads, 100 for a 300 MB threshold, 10 for a 15 MB buffer and
    // 1 for a zero Dropbox limit, while 9 directory uploads and 7 recovery attempts pass
    // unchanged.
    saveAfter([](SettingsViewModel& m) {
        m.setSelectedFormat(QStringLiteral("MDY"));
        m.setTempChunkSizeKB(20000);
        m.setTempMaxRetries(25);
        m.setTempBaseRetryDelay(-1);
        m.setTempMaxConcurrentPerHost(0);
        m.setTempRevisionRetention(150);
        m.setDirectoryConcurrentUploads(9);
        m.setBoxMaxConcurrentUploads(40);
        m.setBoxErrorRecoveryAttempts(7);
        m.setBoxLargeFileThresholdMB(300);
        m.setBoxMemoryBufferMB(15);
        m.setDropboxParallelTransferLimit(0);
        m.setDropboxSmallFileOptimization(false);
        // "Batch" differs in case from a known rate, so it saves as "immediate".
        m.setDropboxCommitRate(QStringLiteral("Batch"));
        m.setDropboxDeepIntegrityCheckInterval(QStringLiteral("weekly"));
        // Blank lines are dropped and surrounding spaces trimmed, but case and the repeated .git
        // are kept.
        m.setLocalIgnoredPatterns(QStringLiteral("node_modules\n\n  .git  \nBuild\n.git"));
    });
    const std::vector<std::pair<const char*, QVariant>> stored {
        { "app.dateFormat", QStringLiteral("MDY") },
        { "app.chunkSizeKB", 10240 },
        { "app.maxUploadRetries", 20 },
        { "app.uploadBaseRetryDelay", 0.0 },
        { "app.maxConcurrentPerHost", 1 },
        { "app.revisionRetentionKeepRecent", 100 },
        { "app.directoryConcurrentUploads", 9 },
        { "app.box.maxConcurrentUploads", 10 },
        { "app.box.errorRecoveryAttempts", 7 },
        { "app.box.largeFileThresholdMB", 100 },
        { "app.box.memoryBufferMB", 10 },
        { "app.dropbox.parallelTransferLimit", 1 },
        { "app.dropbox.smallFileOptimization", false },
        { "app.dropbox.commitRate", QStringLiteral("immediate") },
        { "app.dropbox.deepIntegrityCheckInterval", QStringLiteral("weekly") },
    };
    for (const auto& [key, value] : stored) {
        SCOPED_TRACE(key);
        // Compared as strings, so an int stored where a double is listed, or the reverse, still
        // matches.
        EXPECT_EQ(defaults().value(QString::fromLatin1(key)).toString(), value.toString());
    }
    EXPECT_EQ(defaults().stringList(QStringLiteral("app.ignoredPatterns")),
        QStringList({ "node_modules", ".git", "Build", ".git" }));
    // A successful save calls the close callback once, posts the provider change and shows a
    // confirmation message.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(posted.contains(QStringLiteral("storageProviderDidChange")));
    EXPECT_EQ(messages.message(), u"Settings saved");
}

TEST_F(SettingsModelTest, AnEmptyIgnoreListStaysEmptyAfterTheNextLoad)
{
    // An empty text saves an empty list.
    saveAfter([](SettingsViewModel& m) { m.setLocalIgnoredPatterns(QString()); });
    EXPECT_EQ(defaults().stringList(QStringLiteral("app.ignoredPatterns")), QStringList());
    // The reload shows the empty list as stored, not the default patterns.
    EXPECT_EQ(makeModel()->localIgnoredPatterns(), QString());
}

TEST_F(SettingsModelTest, ASaveThatWouldSwitchTheProviderOnlyAsksFirst)
{
    // Preferences and the active vault both point at Dropbox when the model loads.
    defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox"));
    defaults().setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_1"));
    auto model = makeModel();
    model->setSelectedFormat(QStringLiteral("DMY"));
    // The model shows Dropbox; the active vault moves to Box behind its back.
    defaults().setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("box_1"));
    // requestSave sees that the vault now differs from the shown provider and asks instead of
    // saving.
    model->requestSave();
    EXPECT_TRUE(model->showProviderSwitchConfirmation());
    // Nothing was written: the date format edited earlier is still absent from the preferences,
    // and the close callback has not run.
    EXPECT_FALSE(defaults().contains(QStringLiteral("app.dateFormat")));
    EXPECT_EQ(closed, 0);
}

// Save step 12 over every combination of the flag, the new provider's key and a changed provider: both providers'
// keys always survive.
TEST_F(SettingsModelTest, AChangedProviderKeepsBothKeysAndSettlesTheFlag)
{
    // Each row sets the flag before, whether Dropbox has a key, and whether the save switches from
    // Google Drive. It expects the flag after, the wizard step, a log line and whether the off
    // toast appears. The rows show that a key on the new provider keeps or turns the flag on. A
    // switch to a provider without a key turns it off, and an unchanged provider leaves the flag
    // as it was.
    struct Case {
        const char* name;
        bool flagBefore;
        bool newProviderHasKey;
        bool providerChanges;
        bool flagAfter;
        const char* step; // of the wizard afterwards; "" when untouched
        const char* logLine;
        bool toast; // the encryption-off toast
    };
    const std::vector<Case> cases {
        { "on, key, same provider", true, true, false, true, "", "Encryption key exists for dropbox", false },
        { "on, key, switched", true, true, true, true, "", "Encryption key exists for dropbox", false },
        { "on, no key, switched", true, false, true, false, "inactive", "Primary provider changed from google_drive",
            true },
        { "off, key, switched", false, true, true, true, "active", "Swapped from google_drive to dropbox", false },
        { "off, no key, switched", false, false, true, false, "inactive", "Primary provider changed from google_drive",
            false },
        { "on, no key, same provider", true, false, false, true, "", "", false },
        { "off, no key, same provider", false, false, false, false, "", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty keyring, no flag and no message, since the rig and its
        // preferences are shared across cases.
        keyring.deleteAll(keychain.serviceName());
        defaults().remove(QStringLiteral("isEncryptionEnabled"));
        messages.dismiss();
        // Google Drive's key is stored in every case, so each case checks that the previous
        // provider's key outlives the save.
        storeKey(StorageProviderIdentifier::googleDrive);
        if (c.newProviderHasKey)
            storeKey(StorageProviderIdentifier::dropbox);
        // When the case switches, the stored primary provider starts as Google Drive; otherwise it
        // is already Dropbox.
        defaults().setValue(QStringLiteral("storage.primaryProvider"),
            c.providerChanges ? QStringLiteral("google_drive") : QStringLiteral("dropbox"));
        // Dropbox has a single connected vault, and every case expects the save to make it the
        // active vault.
        defaults().setValue(QStringLiteral("vault.connectedVaultUIDs"), QStringList({ "dropbox_7" }));
        if (c.flagBefore)
            defaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
        auto model = makeModel();
        // Kept for the rows that expect the step untouched.
        const QString stepBefore = model->encryptionModel()->currentStepName();
        // Created before the actions below, so newLines() holds only this case's lines.
        LogCapture log;
        model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
        // The window's provider is the one the user connected.
        defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox"));
        // The model's working copy is reloaded from the preferences, so it now shows Dropbox.
        model->loadSettings();
        const StorageProviderIdentifier previous
            = c.providerChanges ? StorageProviderIdentifier::googleDrive : StorageProviderIdentifier::dropbox;
        // The previous provider passed here is what tells the save whether the provider changed.
        runTask(model->saveSettings(previous, false));

        EXPECT_TRUE(hasKey(StorageProviderIdentifier::googleDrive));
        EXPECT_EQ(hasKey(StorageProviderIdentifier::dropbox), c.newProviderHasKey);
        EXPECT_EQ(encryptionFlag(), c.flagAfter);
        EXPECT_EQ(model->encryptionModel()->currentStepName(),
            QString::fromUtf8(c.step).isEmpty() ? stepBefore : QString::fromUtf8(c.step));
        const QString lines = log.newLines().join(u'\n');
        if (QString::fromUtf8(c.logLine).isEmpty()) {
            // With no expected line, the model must log nothing tagged with its name.
            EXPECT_FALSE(lines.contains(QStringLiteral("[SettingsViewModel]"))) << lines.toStdString();
        } else {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(c.logLine))) << lines.toStdString();
        }
        // No case may log that a key was cleared, and a case ending with encryption off must not
        // log that the state was preserved.
        EXPECT_FALSE(lines.contains(QStringLiteral("cleared for previous provider"))) << lines.toStdString();
        if (!c.flagAfter) {
            EXPECT_FALSE(lines.contains(QStringLiteral("encryption state preserved"))) << lines.toStdString();
        }
        EXPECT_EQ(messages.message().startsWith(QStringLiteral("Encryption was turned off")), c.toast)
            << messages.message().toStdString();
        EXPECT_EQ(defaults().stringValue(QStringLiteral("vault.activeVaultUID")), u"dropbox_7");
    }
}

// Connecting again the account just disconnected: the encryption state is that account's own, its key kept.
TEST_F(SettingsModelTest, ReconnectingTheAccountJustDisconnectedGivesItItsOwnEncryptionState)
{
    // Runs once with Dropbox holding a key and once without; Google Drive's key and an enabled
    // flag are set each time.
    for (const bool dropboxHasKey : { true, false }) {
        SCOPED_TRACE(dropboxHasKey);
        keyring.deleteAll(keychain.serviceName());
        storeKey(StorageProviderIdentifier::googleDrive);
        if (dropboxHasKey)
            storeKey(StorageProviderIdentifier::dropbox);
        defaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
        defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive"));
        auto model = makeModel();
        // Dropbox is marked as the account just disconnected before the preferences switch back to
        // it.
        model->setLastDisconnectedProviderID(StorageProviderIdentifier::dropbox);
        defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox"));
        model->loadSettings();
        runTask(model->saveSettings(StorageProviderIdentifier::googleDrive, false));
        // The flag follows Dropbox's own key rather than the flag Google Drive had, and the save
        // clears the disconnected marker.
        EXPECT_EQ(encryptionFlag(), dropboxHasKey);
        EXPECT_FALSE(model->lastDisconnectedProviderID().has_value());
        EXPECT_TRUE(hasKey(StorageProviderIdentifier::googleDrive));
        EXPECT_EQ(hasKey(StorageProviderIdentifier::dropbox), dropboxHasKey);
    }
}

TEST_F(SettingsModelTest, GodModeAsksTheOwnerToTurnOnAndNeverToTurnOff)
{
    auto model = makeModel();
    // A refused check leaves God Mode off and writes nothing.
    authenticator.answer = false;
    runTask(model->setGodModeEnabled(true));
    EXPECT_FALSE(model->godModeEnabled());
    EXPECT_FALSE(defaults().contains(QStringLiteral("debug.godMode")));
    authenticator.answer = true;
    // The second attempt is approved; both attempts asked with the same reason.
    runTask(model->setGodModeEnabled(true));
    EXPECT_TRUE(model->godModeEnabled());
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("debug.godMode")));
    EXPECT_EQ(authenticator.reasons,
        QStringList({ "enable God Mode (Advanced Overrides)", "enable God Mode (Advanced Overrides)" }));
    authenticator.answer = false;
    // Turning it off asks nothing: it succeeds while the answer is false, and the reason count
    // stays at two.
    runTask(model->setGodModeEnabled(false));
    EXPECT_FALSE(model->godModeEnabled());
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("debug.godMode")));
    EXPECT_EQ(authenticator.reasons.size(), 2);
}

TEST_F(SettingsModelTest, TheTrayIconSettingIsStoredAndAnnouncedAtOnceEveryTime)
{
    auto model = makeModel();
    // Setting the same value twice still posts twice, because the post follows each call, not only
    // a change.
    model->setStatusBarIconEnabled(false);
    model->setStatusBarIconEnabled(false);
    EXPECT_FALSE(model->statusBarIconEnabled());
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("settings.menuBarIconEnabled")));
    EXPECT_EQ(menuBarIconPosts, 2);
}

TEST_F(SettingsModelTest, LogFilesAreShownFromTheFileDownToItsFolderOrTheTemporaryFolder)
{
    auto model = makeModel();
    // Three calls as the disk fills in. With no log folder, the first opens some folder, and only
    // the open: prefix is checked. Once the folder exists it shows the folder, and once the file
    // exists it shows the file.
    model->showLogFiles();
    // Creates only the folder; the file is made below.
    QDir().mkpath(QFileInfo(logFile).absolutePath());
    model->showLogFiles();
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    model->showLogFiles();
    ASSERT_EQ(revealed.size(), 3);
    EXPECT_TRUE(revealed[0].startsWith(QStringLiteral("open:"))) << revealed[0].toStdString();
    EXPECT_EQ(revealed[1], QStringLiteral("show:") + QFileInfo(logFile).absolutePath());
    EXPECT_EQ(revealed[2], QStringLiteral("show:") + logFile);
}

TEST_F(SettingsModelTest, TheConnectedAccountFollowsTheProviderAndItsSignIn)
{
    defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("dropbox"));
    auto model = makeModel();
    EXPECT_EQ(model->connectedProviderID(), StorageProviderIdentifier::dropbox);
    // The email stays empty until loadAccountEmail(), which takes it from the services'
    // activeDriverEmail.
    EXPECT_FALSE(model->connectedAccountEmail().has_value());
    runTask(model->loadAccountEmail());
    EXPECT_EQ(model->connectedAccountEmail(), QStringLiteral("ada@example.com"));
    defaults().setValue(QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive"));
    auto google = makeModel();
    // With Google Drive as primary, the model reports no connected provider and no email.
    EXPECT_FALSE(google->connectedProviderID().has_value());
    EXPECT_FALSE(google->connectedAccountEmail().has_value());
}

TEST_F(SettingsModelTest, TheDrivePermissionForExportsIsAskedOnlyWhenMissing)
{
    struct Case {
        const char* name;
        bool granted;
        std::optional<Error> refusal;
        int requests;
        const char* toast;
        bool success;
    };
    const std::vector<Case> cases {
        { "already granted", true, std::nullopt, 0, "Scopes already granted", true },
        { "granted now", false, std::nullopt, 1, "Permission granted — you can now export backups to Drive", true },
        { "refused", false, Error(QStringLiteral("GoogleSignIn"), 3, QStringLiteral("access_denied")), 1,
            "Could not get permission to export backups: access_denied", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsServices settings = services();
        int requests = 0;
        QStringList asked;
        // Overrides the rig's grantedScopes, so the case decides whether the drive.file scope is
        // already held.
        settings.grantedScopes = [&c](GoogleAuthService&) {
            return c.granted ? QSet<QString> { QStringLiteral("https://www.googleapis.com/auth/drive.file") }
                             : QSet<QString>();
        };
        settings.requestAdditionalScopes
            = [&](std::shared_ptr<GoogleAuthService>, QStringList scopes) -> QCoro::Task<void> {
            ++requests;
            asked = scopes;
            if (c.refusal)
                throw *c.refusal;
            co_return;
        };
        // Built directly from the edited services rather than through makeModel(), so no
        // encryption refresh runs.
        SettingsViewModel model(settings, [] {});
        runTask(model.requestDriveExportConsent(std::make_shared<GoogleAuthService>()));
        EXPECT_EQ(requests, c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(asked, QStringList({ "https://www.googleapis.com/auth/drive.file" }));
        }
        // A refusal's message carries the error's text and is not marked as success.
        EXPECT_EQ(messages.message(), QString::fromUtf8(c.toast));
        EXPECT_EQ(messages.isSuccess(), c.success);
    }
}

TEST_F(SettingsModelTest, VisibleSectionsFollowTheConnection)
{
    auto model = makeModel();
    // While disconnected only the storage provider section shows; once connected, seven show, with
    // audit reports second.
    EXPECT_EQ(model->visibleSections(), QStringList({ "storageProvider" }));
    model->setStorageConnected(true);
    EXPECT_EQ(model->visibleSections().size(), 7);
    EXPECT_EQ(model->visibleSections().at(1), u"auditReports");
}

} // namespace
} // namespace tarnwick::test
