// Every view of the settings window and of the encryption wizard loads with its model without a QML warning; the
// window connected and disconnected, each section, the alerts and every wizard step are saved as screenshots
// (scripts/screenshots).

#include "settings_test_support.h"

#include "app/audit/settings/audit_report_settings.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/backup_constants.h"
#include "app/services/messages/window_overlay.h"
#include "app/settings/encryption_view_model.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/providers/google_drive/google_drive_test_support.h"
#include "tests/app/shell/qml_test_support.h"
#include "tests/support/run_task.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Loads each settings view, the encryption wizard and the main window's settings tab from QML
// source, bound to a live SettingsViewModel. Q_IMPORT_QML_PLUGIN links in the statically built
// Settings and Reports QML modules so that snippets can import them. The fixture signs in a Google
// user, stores Google Drive as the primary provider, builds the model and finishes loading it
// before any view is made. Each test then changes the model, shows a snippet through show(),
// checks visible texts or item properties, and saves screenshots. Each test ends by expecting that
// the engine collected no QML warnings.
Q_IMPORT_QML_PLUGIN(Tarnwick_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_ReportsPlugin)

namespace tarnwick::test {
namespace {

using Step = EncryptionViewModel::EncryptionStep;

// The whole settings window on the theme background. The Rectangle's required viewModel is filled
// from the initial properties that show() passes, and SettingsView takes it from there.
const QByteArray windowSnippet = R"(Rectangle {
    required property SettingsViewModel viewModel
    color: Theme.windowBackground
    SettingsView { anchors.fill: parent; viewModel: parent.viewModel }
})";

// The encryption wizard alone, below its header.
const QByteArray wizardSnippet = R"(Rectangle {
    required property SettingsViewModel viewModel
    color: Theme.windowBackground
    EncryptionSettingsView { x: 16; y: 16; width: 560; encryptionModel: parent.viewModel.encryptionModel }
})";

// Adds the model under test, its signed-in Google service, the main window's model and one QML
// engine to the stubs that SettingsRig provides.
class SettingsQmlTest : public SettingsRig {
protected:
    // The order matters. The signed-in user and the stored provider exist before the model is
    // built. runTask drives each asynchronous step to its end, so every test starts from a model
    // whose encryption state and account email are already loaded.
    SettingsQmlTest()
    {
        google->setSignedInUser(signedInAda(QStringLiteral("token")));
        BackupConstants::sharedDefaults().setValue(
            QStringLiteral("storage.primaryProvider"), QStringLiteral("google_drive"));
        model = makeModel();
        runTask(model->encryptionModel()->refreshState());
        model->screenShown();
        runTask(model->loadAccountEmail());
    }

    // Builds a model from the rig's services, with the Google factory swapped for one that hands
    // out the fixture's signed-in service. The keyring test calls it again to rebuild the model
    // after changing the stored defaults.
    std::unique_ptr<SettingsViewModel> makeModel()
    {
        SettingsServices settings = services();
        settings.googleAuthService = [this] { return google; };
        return std::make_unique<SettingsViewModel>(settings, [] {});
    }

    // The views already shown keep the one model: only the stored provider changes, and the model reloads.
    void useProvider(const QString& provider)
    {
        BackupConstants::sharedDefaults().setValue(QStringLiteral("storage.primaryProvider"), provider);
        // The provider change reaches the model only through this reload. The account email is
        // then loaded again for the new provider and awaited before any screenshot.
        model->loadSettings();
        runTask(model->loadAccountEmail());
    }

    // Creates the view from a snippet with the model, shows it and saves a screenshot (when named).
    QQuickWindow* show(const QByteArray& body, QSize size, const QString& screenshot)
    {
        // The imports are prepended so that every snippet can use Theme and the Shell, Reports and
        // Settings types. The model goes in as a raw pointer, so it must outlive the window. An
        // empty screenshot name only shows the view.
        return qml.showSnippet(
            "import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Reports\nimport Tarnwick.Settings\n" + body,
            QStringLiteral("Settings"), { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } }, size,
            screenshot, 500);
    }

    // Splices title into a QML string literal and section in as a type name, so title must not
    // contain a quote and section must name a QML type. The id root is needed because inside the
    // panel, parent would be the panel itself rather than the Rectangle that holds viewModel. For
    // example, ("Debug", "DebugSection") yields title: "Debug" and DebugSection { viewModel:
    // root.viewModel }.
    static QByteArray sectionSnippet(const char* title, const char* section)
    {
        return QByteArray(R"(Rectangle {
            id: root
            required property SettingsViewModel viewModel
            color: Theme.windowBackground
            SettingsSectionPanel {
                x: 16; y: 16; width: parent.width - 32
                title: ")")
            + title + R"("
                )"
            + section + R"( { viewModel: root.viewModel }
            }
        })";
    }

    // Every section is shown 860 wide, so the panel, inset by 16 on each side, is 828 wide. Only
    // the height varies with the section.
    void showSection(const char* title, const char* section, int height, const QString& screenshot)
    {
        show(sectionSnippet(title, section), { 860, height }, screenshot);
    }

    // A unique_ptr, so that a test can replace the model with a newly built one (see the keyring
    // test).
    std::unique_ptr<SettingsViewModel> model;
    // Shared with the factory in makeModel, so the model and the fixture see the same signed-in
    // user.
    std::shared_ptr<GoogleAuthService> google = std::make_shared<GoogleAuthService>();
    // The main window's model, for its tabs; it outlives the views made of it.
    WindowOverlay overlay;
    ReportsBadgeModel badge { nullptr, nullptr };
    std::unique_ptr<MainWindowViewModel> mainWindow
        = std::make_unique<MainWindowViewModel>(&messages, &overlay, &badge);
    // Declared last, so it is destroyed first, before the models that its views still point to.
    QmlTestEngine qml;
};

// Three states of the disconnected window: the provider choice, connecting to Dropbox, and a
// failed connection.
TEST_F(SettingsQmlTest, TheWindowShowsOnlyTheProviderChoiceWhileDisconnected)
{
    model->setStorageConnected(false);
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-disconnected"));
    model->setSelectedProviderForConnection(StorageProviderIdentifier::dropbox);
    model->setConnecting(true);
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-connecting"));
    model->setConnecting(false);
    // Dropbox's sign-in is given this failure, so the connectProvider call below ends with the
    // error that the last screenshot captures.
    signIn(StorageProviderIdentifier::dropbox)->failure
        = Error(QStringLiteral("Dropbox"), 6, QStringLiteral("The browser could not be opened."));
    model->connectProvider();
    // The connection runs asynchronously. The event loop is spun for up to 2000 ms until no
    // connect task is left, so the screenshot shows the finished failure.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !model->hasRunningConnectTasks(); }, 2000));
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-connect-failed"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, TheConnectedWindowShowsEverySectionAndItsFooter)
{
    model->setStorageConnected(true);
    model->setScheduleActive(true);
    show(windowSnippet, { 1000, 1800 }, QStringLiteral("settings-connected-google-drive"));
    // Tag -1 selects the custom threshold, and "abc" is text that thresholdBytes rejects. That is
    // the state captured as settings-save-disabled.
    model->setSelectedThresholdTag(-1);
    model->setCustomThresholdMiB(QStringLiteral("abc"));
    show(windowSnippet, { 1000, 700 }, QStringLiteral("settings-save-disabled"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, EachSectionShowsTheRowsOfThePrimaryProvider)
{
    struct Provider {
        const char* raw;
        const char* name;
    };
    // Each entry pairs the value stored in the defaults with the suffix of its screenshots. The
    // same model is reloaded per provider, so each entry's views reflect that provider's rows.
    for (const Provider& provider :
        { Provider { "google_drive", "drive" }, Provider { "dropbox", "dropbox" }, Provider { "box", "box" } }) {
        SCOPED_TRACE(provider.raw);
        useProvider(QString::fromLatin1(provider.raw));
        model->setStorageConnected(true);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(provider.name);
        showSection(
            "Storage Provider", "StorageProviderSection", 260, QStringLiteral("settings-section-provider") + suffix);
        showSection("Storage", "StorageEncryptionSection", 560, QStringLiteral("settings-section-storage") + suffix);
        showSection(
            "Upload Strategy", "UploadStrategySection", 340, QStringLiteral("settings-section-upload") + suffix);
        showSection("Concurrency & Retries", "ConcurrencyRetriesSection", 720,
            QStringLiteral("settings-section-concurrency") + suffix);
    }
    // General and Debug are shown once, outside the loop over providers.
    showSection("General", "GeneralSection", 420, QStringLiteral("settings-section-general"));
    showSection("Debug", "DebugSection", 260, QStringLiteral("settings-section-debug"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, TeamsAndBusinessHoldsTheAuditReportingRow)
{
    model->setStorageConnected(true);
    QQuickWindow* window = show(sectionSnippet("Teams & Business", "AuditReportsSection"), { 860, 420 },
        QStringLiteral("settings-section-teams-business-off"));
    ASSERT_NE(window, nullptr);
    QStringList texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(QStringLiteral("Audit Reporting"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Default: Disabled")));
    // The streamed text is the failure message: with the setting off, the row offers only its
    // switch.
    EXPECT_FALSE(texts.contains(QStringLiteral("Generate Report Now"))) << "switched off: only the switch";

    // Switched on in another window: the row follows the announced change and offers a report now, with why the
    // last start was put off.
    AuditReportSettings::setEnabled(true);
    AuditReportSettings::setLastDeferredReason(QStringLiteral("Deferred — will resume after backup completes"));
    // The row learns of the change only through this notification. settle then spins for 200 ms so
    // that the bindings update before the texts are read.
    NotificationCenter::defaultCenter().post(AuditReportSettings::settingsChangedNotification);
    QmlTestEngine::settle(200);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("settings-section-teams-business"));
    texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(QStringLiteral("Generate Report Now"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Deferred — will resume after backup completes")));

    // In the whole window it comes right after the storage provider.
    QQuickWindow* whole = show(windowSnippet, { 1000, 900 }, QString());
    ASSERT_NE(whole, nullptr);
    texts = QmlTestEngine::visibleTexts(whole->contentItem());
    const qsizetype provider = texts.indexOf(QStringLiteral("Storage Provider"));
    const qsizetype teams = texts.indexOf(QStringLiteral("Teams & Business"));
    const qsizetype general = texts.indexOf(QStringLiteral("General"));
    // indexOf gives -1 for a missing text. provider >= 0 together with the strict order therefore
    // also proves that Teams & Business and General are present. For example, a missing Teams &
    // Business gives teams = -1, which is less than provider.
    EXPECT_TRUE(provider >= 0 && provider < teams && teams < general) << texts.join(u'|').toStdString();
    EXPECT_EQ(qml.warnings(), QStringList());
}

// Each alert flag is cleared before the next is set, so each screenshot shows one alert.
TEST_F(SettingsQmlTest, TheAlertsAndTheOwnersConfirmationCoverTheWindow)
{
    model->setStorageConnected(true);
    model->setShowProviderSwitchConfirmation(true);
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-alert-switch-provider"));
    model->setShowProviderSwitchConfirmation(false);
    model->setShowScopeError(true);
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-alert-missing-permission"));
    model->setShowScopeError(false);
    // The task stays pending while its prompt is on screen. Cancelling makes it yield false, which
    // runTask then returns.
    auto asking = confirmation.ask(QStringLiteral("disable your encryption settings"));
    show(windowSnippet, { 1000, 640 }, QStringLiteral("settings-owner-confirmation"));
    confirmation.cancel();
    EXPECT_FALSE(runTask(std::move(asking)));
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, EveryWizardStepHasItsPanel)
{
    model->setStorageConnected(true);
    EncryptionViewModel& wizard = *model->encryptionModel();
    // The wizard steps follow in order, each forced with setStep or reached by a real action, and
    // the window height is sized to each panel.
    show(wizardSnippet, { 600, 120 }, QStringLiteral("wizard-inactive"));
    wizard.setEncryptionToggleOn(true);
    show(wizardSnippet, { 600, 300 }, QStringLiteral("wizard-1-confirmation"));
    wizard.setStep(Step::infoChoice);
    show(wizardSnippet, { 600, 240 }, QStringLiteral("wizard-2-choice"));
    wizard.setStep(Step::recoveryInput);
    wizard.setRecoveryText(QStringLiteral("apple banana cherry"));
    // Three words are not a full phrase. The panel is captured after the attempt, whatever it left
    // on the recovery step.
    runTask(wizard.recoverFromPhrase(nullptr));
    show(wizardSnippet, { 600, 320 }, QStringLiteral("wizard-3-recovery-phrase"));
    wizard.setStep(Step::createPassword);
    wizard.setPassword(QStringLiteral("correct horse"));
    show(wizardSnippet, { 600, 300 }, QStringLiteral("wizard-3-create-password"));
    wizard.setConfirmPassword(QStringLiteral("correct horse"));
    runTask(wizard.createMasterPassword());
    // A completed password creation yields the 24 words that the word-grid panel lays out.
    ASSERT_EQ(wizard.recoveryPhrase().size(), 24);
    show(wizardSnippet, { 600, 480 }, QStringLiteral("wizard-4-word-grid"));
    wizard.setHasSavedPhrase(true);
    runTask(wizard.finishSetup(nullptr)); // no sign-in: back to the choice with the reason
    show(wizardSnippet, { 600, 260 }, QStringLiteral("wizard-2-choice-failed"));
    wizard.setStep(Step::active);
    show(wizardSnippet, { 600, 200 }, QStringLiteral("wizard-active"));
    // The whole window, 1400 tall, with the wizard active in its Storage section.
    show(windowSnippet, { 1000, 1400 }, QStringLiteral("settings-encryption-active"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

// The password step says nothing until the confirmation has text, then tells a mismatch until the two agree.
TEST_F(SettingsQmlTest, ThePasswordStepTellsAMismatchOnlyOnceTheConfirmationIsTyped)
{
    model->setStorageConnected(true);
    EncryptionViewModel& wizard = *model->encryptionModel();
    wizard.setEncryptionToggleOn(true);
    wizard.setStep(Step::createPassword);
    QQuickWindow* window = show(wizardSnippet, { 600, 300 }, QStringLiteral("wizard-3-create-password-empty"));
    ASSERT_NE(window, nullptr);
    QQuickItem* password = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("createPasswordField"));
    QQuickItem* confirmation = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("confirmPasswordField"));
    QQuickItem* next = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("createPasswordNext"));
    ASSERT_TRUE(password && confirmation && next);
    const QString mismatch = QStringLiteral("Passwords do not match");
    // Sends each character as a key click to the window, which delivers it to the field that the
    // last click focused. It then spins for 100 ms so that the text bindings reach the model.
    auto type = [window](const char* text) {
        for (const char* key = text; *key; ++key)
            QTest::keyClick(window, *key);
        QmlTestEngine::settle(100);
    };
    auto tellsMismatch = [&] { return QmlTestEngine::findText(window->contentItem(), mismatch) != nullptr; };
    EXPECT_FALSE(tellsMismatch());
    EXPECT_FALSE(next->isEnabled());

    QmlTestEngine::click(password);
    type("correct horse");
    EXPECT_EQ(wizard.password(), QStringLiteral("correct horse"));
    EXPECT_FALSE(tellsMismatch());

    QmlTestEngine::click(confirmation);
    // "correct" is a prefix of the password, so the mismatch must show while the confirmation is
    // only partly typed.
    type("correct");
    EXPECT_EQ(wizard.confirmPassword(), QStringLiteral("correct"));
    EXPECT_TRUE(tellsMismatch());
    EXPECT_FALSE(next->isEnabled());
    QmlTestEngine::saveScreenshot(window, QStringLiteral("wizard-3-passwords-differ"));

    // Completes the confirmation to "correct horse", so the mismatch text goes away and Next
    // becomes enabled.
    type(" horse");
    EXPECT_FALSE(tellsMismatch());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(qml.warnings(), QStringList());
}

// Nothing scrolls under the translucent header, and a new step of the encryption wizard scrolls into view.
TEST_F(SettingsQmlTest, ContentScrollsBelowTheHeaderAndANewWizardStepComesIntoView)
{
    model->setStorageConnected(true);
    QQuickWindow* window = show(windowSnippet, { 1000, 640 }, QString());
    ASSERT_NE(window, nullptr);
    QQuickItem* scroller = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("settingsScroller"));
    QQuickItem* header = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("screenHeader"));
    QQuickItem* wizard = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("encryptionWizard"));
    ASSERT_TRUE(scroller && header && wizard);
    // The header's bottom edge in scene coordinates. The scroller's top must not lie above it.
    const qreal headerBottom = header->mapToScene(QPointF(0, header->height())).y();
    EXPECT_GE(scroller->mapToScene(QPointF(0, 0)).y(), headerBottom);
    EXPECT_TRUE(scroller->clip());

    // Scrolled to the end, the wizard is out of view; its next step brings it back.
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    QmlTestEngine::settle(100);
    // The wizard's top and bottom in the scroller's coordinates. The visible range is 0 to the
    // scroller's height.
    auto wizardSpan = [&] {
        const qreal top = wizard->mapToItem(scroller, QPointF(0, 0)).y();
        return std::pair { top, top + wizard->height() };
    };
    // A bottom below 0 means that the wizard lies wholly above the visible area. If the window is
    // tall enough to show everything, the test cannot prove the scroll back.
    ASSERT_LT(wizardSpan().second, 0) << "the window is too tall for the test";
    model->encryptionModel()->setEncryptionToggleOn(true);
    QmlTestEngine::settle(200);
    EXPECT_GE(wizardSpan().first, 0);
    EXPECT_LE(wizardSpan().second, scroller->height());
    QmlTestEngine::saveScreenshot(window, QStringLiteral("settings-wizard-step-in-view"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

// Clicks the wizard's header switch, as the user does.
void clickEncryptionSwitch(QQuickWindow* window)
{
    QQuickItem* toggle = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("encryptionSwitch"));
    ASSERT_NE(toggle, nullptr);
    const QPointF onTrack = toggle->mapToScene(QPointF(toggle->width() - 20, toggle->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onTrack.toPoint());
    QmlTestEngine::settle(100);
}

// With the flag on, the header says that the keyring is being asked (its switch unusable) rather than showing
// encryption off, and the rows meant for encryption off stay away; when the key cannot be read the header says so,
// and the switch turns off only with the owner.
TEST_F(SettingsQmlTest, TheHeaderWaitsForTheKeyringAndSaysWhenTheKeyIsNotAvailable)
{
    // Stored state says encryption is on and a key exists, but the keyring is locked and held.
    // Held while the model is rebuilt, the wizard stays in checkingKeyring.
    BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
    storeKey(StorageProviderIdentifier::googleDrive);
    keyring.setFailure(KeychainStoreError::locked);
    heldKeyring.hold();
    model = makeModel();
    model->setStorageConnected(true);
    EncryptionViewModel& wizard = *model->encryptionModel();
    QQuickWindow* window = show(
        sectionSnippet("Storage", "StorageEncryptionSection"), { 860, 420 }, QStringLiteral("wizard-checking-keyring"));
    ASSERT_NE(window, nullptr);
    QStringList texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(u"Checking the keyring...")) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(u"Export to Drive"));
    // While the keyring is being asked, a click on the switch neither changes the step nor asks
    // the owner.
    clickEncryptionSwitch(window);
    EXPECT_EQ(wizard.currentStepName(), u"checkingKeyring");
    EXPECT_TRUE(authenticator.reasons.isEmpty());

    heldKeyring.release();
    // Once released, the locked keyring is expected to move the wizard to keyUnavailable within
    // 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&wizard] { return wizard.currentStepName() == u"keyUnavailable"; }, 5000));
    QmlTestEngine::settle(300);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("wizard-key-unavailable"));
    texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(u"Encryption is on, but its key is not available. Unlock the keyring or recover it "
                               u"with your 24 words."))
        << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(u"Export to Drive"));
    QQuickItem* toggle = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("encryptionSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->property("checked").toBool());
    // The owner refuses, so the switch must stay checked and the step must stay unchanged, after
    // exactly one request with this reason.
    authenticator.answer = false;
    clickEncryptionSwitch(window);
    EXPECT_EQ(authenticator.reasons, QStringList { QStringLiteral("disable your encryption settings") });
    EXPECT_EQ(wizard.currentStepName(), u"keyUnavailable");
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_EQ(qml.warnings(), QStringList());
}

// The phrase step says why a finished set-up did not turn encryption on when the keyring refused the key.
TEST_F(SettingsQmlTest, ThePhraseStepSaysWhenTheKeyringRefusedTheKey)
{
    useProvider(QStringLiteral("dropbox"));
    signIn(StorageProviderIdentifier::dropbox)->signedIn = true;
    model->setStorageConnected(true);
    EncryptionViewModel& steps = *model->encryptionModel();
    steps.setEncryptionToggleOn(true);
    steps.setStep(Step::createPassword);
    steps.setPassword(QStringLiteral("correct horse"));
    steps.setConfirmPassword(QStringLiteral("correct horse"));
    runTask(steps.createMasterPassword());
    steps.setHasSavedPhrase(true);
    // The failure is set only after the phrase exists, so only finishSetup's save to the keyring
    // fails.
    keyring.setFailure(KeychainStoreError::locked);
    runTask(steps.finishSetup(nullptr));
    QQuickWindow* window = show(wizardSnippet, { 600, 540 }, QStringLiteral("wizard-4-keyring-failed"));
    ASSERT_NE(window, nullptr);
    const QStringList texts = QmlTestEngine::visibleTexts(window->contentItem());
    // The view must show the model's own error text, and that text must start with the keyring
    // message.
    EXPECT_TRUE(texts.contains(steps.errorMessageText())) << texts.join(u'|').toStdString();
    EXPECT_TRUE(steps.errorMessageText().startsWith(u"The key could not be saved to the keyring"));
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, TheTabsScreenLoadsOverTheApplicationsServices)
{
    show(R"(Item {
        required property SettingsViewModel viewModel
        width: 900; height: 600
        SettingsScreen { anchors.fill: parent; visible: false }
    })",
        { 900, 600 }, QString());
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, TheTabsHeaderBadgeFollowsTheSharedSchedule)
{
    // The schedule is a plain QtObject with isInstalled, and the screen's badge must follow it.
    QQuickWindow* window = show(R"(Item {
        required property SettingsViewModel viewModel
        width: 900; height: 600
        QtObject { id: schedule; property bool isInstalled: false }
        SettingsScreen { objectName: "screen"; anchors.fill: parent; schedulerViewModel: schedule }
    })",
        { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    QObject* badge = nullptr;
    ASSERT_FALSE(window->contentItem()->childItems().isEmpty());
    for (QObject* child : window->contentItem()->childItems().first()->findChildren<QObject*>()) {
        // Object types defined in QML get generated class names that start with the type name, so
        // a prefix match finds the badge. If several objects match, the last one found is kept.
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QStringLiteral("ScheduleStatusBadge")))
            badge = child;
    }
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->property("isActive").toBool());
    QObject* schedule = qvariant_cast<QObject*>(
        QmlTestEngine::findItem(window->contentItem(), QStringLiteral("screen"))->property("schedulerViewModel"));
    ASSERT_NE(schedule, nullptr);
    schedule->setProperty("isInstalled", true);
    // Checked right after the property changes, with no settle, so the badge must follow it
    // synchronously.
    EXPECT_TRUE(badge->property("isActive").toBool());
    EXPECT_EQ(qml.warnings(), QStringList());
}

TEST_F(SettingsQmlTest, TheMainWindowsSettingsTabShowsTheSettingsScreen)
{
    MainWindowViewModel& main = *mainWindow;
    QObject* screens = qml.create(
        QStringLiteral("ContentContainer.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(&main) } });
    // On failure, the engine's warnings are streamed so that the reason the component did not load
    // shows up.
    ASSERT_NE(screens, nullptr) << qml.warnings().join(u'\n').toStdString();
    qml.showInWindow(screens, { 1100, 700 });
    // Selecting Settings is expected to swap the tab's loader onto the settings screen within the
    // 300 ms settle.
    main.select(NavSelection::Settings);
    QmlTestEngine::settle(300);
    // The tab's loader holds the settings screen, not the placeholder.
    QObject* view = nullptr;
    for (QObject* child : screens->findChildren<QObject*>()) {
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QStringLiteral("SettingsView")))
            view = child;
    }
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(qml.warnings(), QStringList());
}

} // namespace
} // namespace tarnwick::test
