/*
 * Declares SettingsViewModel, whose QML properties fall into four notify groups. settingsChanged
 * covers the editable working copy and what derives from it, flagsChanged covers immediate flags
 * and dialogs, connectionChanged covers providers and the account, and scheduleActiveChanged
 * covers the schedule flag. The large-file threshold and the upload maximum are each held as a tag
 * plus custom text; customTag marks the custom row, and the text is parsed by the validity checks.
 * Constant properties expose the option rows, the encryption child model and the confirmation
 * object. The Google auth service is held weakly, alongside a QPointer to its QObject that is used
 * for disconnecting.
 */
#pragma once

#include "app/services/theme/app_theme.h"
#include "app/settings/account_connect_attempt.h"
#include "app/settings/account_settlement.h"
#include "app/settings/settings_services.h"
#include "app/settings/settings_steppers.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// Forward declarations suffice, since only pointers and shared or weak pointers to these types
// appear here.
class EncryptionViewModel;
class InAppConfirmation;
class GoogleAuthService;

// The settings window's model: a working copy of every user setting loaded from the shared preferences, its
// checks, and the save that writes it back and moves the active provider, vault and encryption state; the actions
// that take effect at once (advanced overrides, tray icon, Drive export consent, log files, theme); and connecting
// and disconnecting the cloud account. Main thread only.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The working copy.
    Q_PROPERTY(QString selectedFormat READ selectedFormat WRITE setSelectedFormat NOTIFY settingsChanged)
    Q_PROPERTY(
        qint64 selectedThresholdTag READ selectedThresholdTag WRITE setSelectedThresholdTag NOTIFY settingsChanged)
    Q_PROPERTY(QString customThresholdMiB READ customThresholdMiB WRITE setCustomThresholdMiB NOTIFY settingsChanged)
    Q_PROPERTY(qint64 originalThresholdBytes READ originalThresholdBytes NOTIFY settingsChanged)
    Q_PROPERTY(
        int selectedMaxUploadsTag READ selectedMaxUploadsTag WRITE setSelectedMaxUploadsTag NOTIFY settingsChanged)
    Q_PROPERTY(QString customMaxUploads READ customMaxUploads WRITE setCustomMaxUploads NOTIFY settingsChanged)
    Q_PROPERTY(int tempChunkSizeKB READ tempChunkSizeKB WRITE setTempChunkSizeKB NOTIFY settingsChanged)
    Q_PROPERTY(int tempMaxRetries READ tempMaxRetries WRITE setTempMaxRetries NOTIFY settingsChanged)
    Q_PROPERTY(int tempMaxConcurrentPerHost READ tempMaxConcurrentPerHost WRITE setTempMaxConcurrentPerHost NOTIFY
            settingsChanged)
    Q_PROPERTY(double tempBaseRetryDelay READ tempBaseRetryDelay WRITE setTempBaseRetryDelay NOTIFY settingsChanged)
    Q_PROPERTY(
        int tempRevisionRetention READ tempRevisionRetention WRITE setTempRevisionRetention NOTIFY settingsChanged)
    Q_PROPERTY(int directoryConcurrentUploads READ directoryConcurrentUploads WRITE setDirectoryConcurrentUploads NOTIFY
            settingsChanged)
    Q_PROPERTY(int boxMaxConcurrentUploads READ boxMaxConcurrentUploads WRITE setBoxMaxConcurrentUploads NOTIFY
            settingsChanged)
    Q_PROPERTY(int boxErrorRecoveryAttempts READ boxErrorRecoveryAttempts WRITE setBoxErrorRecoveryAttempts NOTIFY
            settingsChanged)
    Q_PROPERTY(int boxLargeFileThresholdMB READ boxLargeFileThresholdMB WRITE setBoxLargeFileThresholdMB NOTIFY
            settingsChanged)
    Q_PROPERTY(int boxMemoryBufferMB READ boxMemoryBufferMB WRITE setBoxMemoryBufferMB NOTIFY settingsChanged)
    Q_PROPERTY(int dropboxParallelTransferLimit READ dropboxParallelTransferLimit WRITE setDropboxParallelTransferLimit
            NOTIFY settingsChanged)
    Q_PROPERTY(bool dropboxSmallFileOptimization READ dropboxSmallFileOptimization WRITE setDropboxSmallFileOptimization
            NOTIFY settingsChanged)
    Q_PROPERTY(QString dropboxCommitRate READ dropboxCommitRate WRITE setDropboxCommitRate NOTIFY settingsChanged)
    Q_PROPERTY(QString dropboxDeepIntegrityCheckInterval READ dropboxDeepIntegrityCheckInterval WRITE
            setDropboxDeepIntegrityCheckInterval NOTIFY settingsChanged)
    Q_PROPERTY(
        QString localIgnoredPatterns READ localIgnoredPatterns WRITE setLocalIgnoredPatterns NOTIFY settingsChanged)
    Q_PROPERTY(bool isThresholdSelectionValid READ isThresholdSelectionValid NOTIFY settingsChanged)
    Q_PROPERTY(bool isMaxUploadsSelectionValid READ isMaxUploadsSelectionValid NOTIFY settingsChanged)
    Q_PROPERTY(QVariantMap stepperLabels READ stepperLabels NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList formatOptions READ formatOptionRows CONSTANT)
    Q_PROPERTY(tarnwick::EncryptionViewModel* encryptionModel READ encryptionModel CONSTANT)
    // Immediate settings.
    Q_PROPERTY(bool statusBarIconEnabled READ statusBarIconEnabled NOTIFY flagsChanged)
    Q_PROPERTY(bool godModeEnabled READ godModeEnabled NOTIFY flagsChanged)
    Q_PROPERTY(QString selectedTheme READ selectedThemeText NOTIFY flagsChanged)
    Q_PROPERTY(bool showScopeError READ showScopeError WRITE setShowScopeError NOTIFY flagsChanged)
    Q_PROPERTY(bool showProviderSwitchConfirmation READ showProviderSwitchConfirmation WRITE
            setShowProviderSwitchConfirmation NOTIFY flagsChanged)
    // The account and its connection.
    Q_PROPERTY(QString currentStorageProviderID READ currentStorageProviderText NOTIFY connectionChanged)
    Q_PROPERTY(QString secondaryStorageProviderID READ secondaryStorageProviderText NOTIFY connectionChanged)
    Q_PROPERTY(QString selectedProviderForConnection READ selectedProviderForConnectionText WRITE
            setSelectedProviderForConnectionText NOTIFY connectionChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY connectionChanged)
    Q_PROPERTY(QString connectErrorMessage READ connectErrorMessageText NOTIFY connectionChanged)
    Q_PROPERTY(QString connectedProviderID READ connectedProviderText NOTIFY connectionChanged)
    Q_PROPERTY(QString connectedAccountEmail READ connectedAccountEmailText NOTIFY connectionChanged)
    Q_PROPERTY(QString storedPrimaryProvider READ storedPrimaryProvider NOTIFY connectionChanged)
    Q_PROPERTY(bool isStorageConnected READ isStorageConnected WRITE setStorageConnected NOTIFY connectionChanged)
    Q_PROPERTY(QStringList visibleSections READ visibleSections NOTIFY connectionChanged)
    // What the window shows besides the model's own state; the schedule model keeps it current.
    Q_PROPERTY(bool isScheduleActive READ isScheduleActive WRITE setScheduleActive NOTIFY scheduleActiveChanged)
    Q_PROPERTY(QVariantList providerOptions READ providerOptionRows CONSTANT)
    Q_PROPERTY(bool hasSetupGuide READ hasSetupGuide CONSTANT)
    Q_PROPERTY(tarnwick::InAppConfirmation* confirmation READ confirmation CONSTANT)

public:
    // Passed to stepSetting as a plain int and registered with Q_ENUM so QML can name it. The
    // values come from declaration order, so inserting or reordering enumerators changes what
    // existing int callers mean.
    enum Stepper {
        LargeFileMode,
        ChunkSize,
        BoxLargeFileThreshold,
        FileVersions,
        SimultaneousFiles,
        SimultaneousFolders,
        RetryAttempts,
        RetryWaitTime,
        BoxMaxConcurrentUploads,
        DropboxParallelTransferLimit,
        NetworkConnections,
    };
    Q_ENUM(Stepper)

    static constexpr qint64 customTag = -1;
    // Equals the "5 MiB (Default)" row; used when the stored threshold is 0 or negative.
    static constexpr qint64 defaultThresholdBytes = 5242880;
    // Also a preset tag (1 to 5); used when the stored maximum is below 1.
    static constexpr int defaultMaxUploads = 3;
    // Keys in the shared defaults. loadProviders writes the first back as Google Drive when its
    // value cannot be parsed.
    static constexpr auto storageProviderKey = "storage.primaryProvider";
    static constexpr auto secondaryStorageProviderKey = "storage.secondaryProvider";

    // label is what the picker shows; tag is the value held in selectedFormat.
    struct FormatOption {
        QString label;
        QString tag;
    };
    // value is a byte count, or customTag for the row that switches to custom text.
    struct ThresholdOption {
        QString label;
        qint64 value;
    };
    // Function-local statics, built on first call and shared by every instance.
    static const QList<FormatOption>& formatOptions();
    static const QList<ThresholdOption>& thresholdOptions();
    static const QList<int>& maxUploadOptions();

    // Over the application's services, with a close action that does nothing.
    explicit SettingsViewModel(QObject* parent = nullptr);
    // Reads every setting and starts observing notifications and the connection state before
    // returning, so a new model is already populated.
    SettingsViewModel(SettingsServices services, std::function<void()> closeAction, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // Working copy.
    const QString& selectedFormat() const { return m_selectedFormat; }
    // Like every working-copy setter below, stores the value exactly as given and emits
    // settingsChanged only when it differs.
    void setSelectedFormat(const QString& format);
    // A preset's byte count, or customTag when customThresholdMiB holds the user's MiB text.
    qint64 selectedThresholdTag() const { return m_selectedThresholdTag; }
    void setSelectedThresholdTag(qint64 tag);
    const QString& customThresholdMiB() const { return m_customThresholdMiB; }
    void setCustomThresholdMiB(const QString& text);
    // The stored threshold read by the last load, or the 5 MiB default when none was stored; edits
    // do not change it.
    qint64 originalThresholdBytes() const { return m_originalThresholdBytes; }
    // After load, 1 to 5 for a preset, or customTag (-1) when customMaxUploads holds the text.
    int selectedMaxUploadsTag() const { return m_selectedMaxUploadsTag; }
    void setSelectedMaxUploadsTag(int tag);
    const QString& customMaxUploads() const { return m_customMaxUploads; }
    void setCustomMaxUploads(const QString& text);
    // The stored maximum from the last load, or 3 when that value was below 1.
    qint64 originalMaxUploads() const { return m_originalMaxUploads; }
    // Kilobytes, stepped by 32 within 32 to 1024.
    int tempChunkSizeKB() const { return m_tempChunkSizeKB; }
    void setTempChunkSizeKB(int value);
    int tempMaxRetries() const { return m_tempMaxRetries; }
    void setTempMaxRetries(int value);
    int tempMaxConcurrentPerHost() const { return m_tempMaxConcurrentPerHost; }
    void setTempMaxConcurrentPerHost(int value);
    // Labelled in seconds with one decimal and stepped by 0.5.
    double tempBaseRetryDelay() const { return m_tempBaseRetryDelay; }
    void setTempBaseRetryDelay(double value);
    // 0 is labelled "Keep all".
    int tempRevisionRetention() const { return m_tempRevisionRetention; }
    void setTempRevisionRetention(int value);
    int directoryConcurrentUploads() const { return m_directoryConcurrentUploads; }
    void setDirectoryConcurrentUploads(int value);
    int boxMaxConcurrentUploads() const { return m_boxMaxConcurrentUploads; }
    void setBoxMaxConcurrentUploads(int value);
    int boxErrorRecoveryAttempts() const { return m_boxErrorRecoveryAttempts; }
    void setBoxErrorRecoveryAttempts(int value);
    // Clamped to 20 to 100 on load and stepped by 10.
    int boxLargeFileThresholdMB() const { return m_boxLargeFileThresholdMB; }
    void setBoxLargeFileThresholdMB(int value);
    // Load keeps only 5, 10 or 20 and reads anything else as 10.
    int boxMemoryBufferMB() const { return m_boxMemoryBufferMB; }
    void setBoxMemoryBufferMB(int value);
    int dropboxParallelTransferLimit() const { return m_dropboxParallelTransferLimit; }
    void setDropboxParallelTransferLimit(int value);
    // A missing key loads as on.
    bool dropboxSmallFileOptimization() const { return m_dropboxSmallFileOptimization; }
    void setDropboxSmallFileOptimization(bool value);
    // Loads only as "batch" or "immediate".
    const QString& dropboxCommitRate() const { return m_dropboxCommitRate; }
    void setDropboxCommitRate(const QString& value);
    // Loads as "off", "weekly" or "monthly", defaulting to "monthly".
    const QString& dropboxDeepIntegrityCheckInterval() const { return m_dropboxDeepIntegrityCheckInterval; }
    void setDropboxDeepIntegrityCheckInterval(const QString& value);
    // The ignore list as newline-joined editor text, not as a list; settings_text::ignoredPatterns
    // turns it back into one.
    const QString& localIgnoredPatterns() const { return m_localIgnoredPatterns; }
    void setLocalIgnoredPatterns(const QString& text);

    // The footer enables Save only while both hold.
    bool isThresholdSelectionValid() const;
    // A custom count must parse as a whole number above 0.
    bool isMaxUploadsSelectionValid() const;
    // One stepper press: direction > 0 up, otherwise down.
    Q_INVOKABLE void stepSetting(int stepper, int direction);
    // One display string per stepper, keyed by a name such as "chunkSize" or "retryAttempts".
    QVariantMap stepperLabels() const;

    // Created in the constructor as a child of this model, so Qt deletes it with the model.
    EncryptionViewModel* encryptionModel() const { return m_encryptionModel; }
    // Starts on when the stored flag is missing or not a bool.
    bool statusBarIconEnabled() const { return m_statusBarIconEnabled; }
    // Read from debug.godMode at construction.
    bool godModeEnabled() const { return m_godModeEnabled; }
    AppTheme selectedTheme() const { return m_selectedTheme; }
    // The theme's raw string for QML; refreshed on theme-change notifications.
    QString selectedThemeText() const { return rawValue(m_selectedTheme); }
    // Set to true by the missing-permissions auth notification.
    bool showScopeError() const { return m_showScopeError; }
    void setShowScopeError(bool show);
    bool showProviderSwitchConfirmation() const { return m_showProviderSwitchConfirmation; }
    void setShowProviderSwitchConfirmation(bool show);

    // Set on load from the stored primary provider, or Google Drive when that value is
    // unparseable.
    StorageProviderIdentifier currentStorageProviderID() const { return m_currentStorageProviderID; }
    std::optional<StorageProviderIdentifier> secondaryStorageProviderID() const { return m_secondaryStorageProviderID; }
    // Plain accessor pair with no notify signal.
    std::optional<StorageProviderIdentifier> lastDisconnectedProviderID() const { return m_lastDisconnectedProviderID; }
    void setLastDisconnectedProviderID(std::optional<StorageProviderIdentifier> provider);
    // Reset to the current provider on every load.
    StorageProviderIdentifier selectedProviderForConnection() const { return m_selectedProviderForConnection; }
    void setSelectedProviderForConnection(StorageProviderIdentifier provider);
    // setConnecting emits connectionChanged only on a real change.
    bool isConnecting() const { return m_isConnecting; }
    void setConnecting(bool connecting);
    const std::optional<QString>& connectErrorMessage() const { return m_connectErrorMessage; }
    // Any current provider other than Google Drive is reported; Google Drive is reported only
    // while the attached auth service is alive and signed in.
    std::optional<StorageProviderIdentifier> connectedProviderID() const;
    // For Google Drive the e-mail comes from the auth service; for other providers it comes from
    // loadedAccountEmail.
    std::optional<QString> connectedAccountEmail() const;
    const std::optional<QString>& loadedAccountEmail() const { return m_loadedAccountEmail; }
    // The primary provider as stored now (rows limited to one provider follow it, not the working copy).
    QString storedPrimaryProvider() const;
    // Mirrors StorageConnectionState when one is supplied, and decides visibleSections.
    bool isStorageConnected() const { return m_isStorageConnected; }
    void setStorageConnected(bool connected);
    QStringList visibleSections() const;
    // Set from outside; emits scheduleActiveChanged only on a real change.
    bool isScheduleActive() const { return m_isScheduleActive; }
    void setScheduleActive(bool active);
    // The Google sign-in service the window attaches when it appears; held weakly.
    void setAuthService(const std::shared_ptr<GoogleAuthService>& service);

    // Loading and saving.
    void loadSettings();
    // The footer's Save: saves at once, or asks first when the primary provider would change.
    Q_INVOKABLE void requestSave();
    // "Switch anyway" of the confirmation.
    Q_INVOKABLE void confirmProviderSwitch();
    // Writes the working copy and makes the provider shown active with its connected vault.
    QCoro::Task<void> saveSettings(
        std::optional<StorageProviderIdentifier> previousProvider, bool reactivatingDormantVault);
    // The footer's Cancel: ends the connecting state and calls the close action; edits stay.
    Q_INVOKABLE void cancel();

    // Immediate actions.
    QCoro::Task<void> setGodModeEnabled(bool enabled);
    Q_INVOKABLE void requestGodMode(bool enabled);
    Q_INVOKABLE void setStatusBarIconEnabled(bool enabled);
    Q_INVOKABLE void selectTheme(const QString& theme);
    QCoro::Task<void> loadAccountEmail();
    QCoro::Task<void> requestDriveExportConsent(std::shared_ptr<GoogleAuthService> authService);
    Q_INVOKABLE void copyBackupsToMainDrive();
    Q_INVOKABLE void showLogFiles();
    Q_INVOKABLE void openSetupGuide();
    bool hasSetupGuide() const;
    // "Try Connection Again" of the missing-permission alert.
    Q_INVOKABLE void retryGoogleSignIn();
    // The window appeared: the Google account, the account e-mail and the connection check.
    Q_INVOKABLE void screenShown();

    // The connection.
    Q_INVOKABLE void connectProvider();
    Q_INVOKABLE void cancelConnect();
    Q_INVOKABLE void disconnect();
    QCoro::Task<void> requestDisconnect();
    QCoro::Task<void> performDisconnect(StorageProviderIdentifier provider);
    // Whether a connect attempt or its time-out has yet to end (tests wait for them; the window does not).
    bool hasRunningConnectTasks() const;

    // Mutable access to the model's own copy of its services.
    SettingsServices& services() { return m_services; }
    // The owner's confirmation the window shows when the system cannot ask; nullptr when there is none.
    InAppConfirmation* confirmation() const;

Q_SIGNALS:
    // Working-copy edits, loads and stepper presses.
    void settingsChanged();
    // Immediate flags; emitted by theme notifications, by the two dialog setters and on load.
    void flagsChanged();
    // Emitted for provider, connection-state, auth-service and connecting changes, and on load.
    void connectionChanged();
    void scheduleActiveChanged();

private:
    // Subscribes to auth rejection, theme change and provider change on the default
    // NotificationCenter.
    void observeNotifications();
    // This and loadMaxUploads fill the tag, the custom text and the original value from the stored
    // number.
    void loadThreshold();
    void loadMaxUploads();
    void loadRemainingValues();
    void loadProviders();
    // 1 to 5 become a preset tag; anything else becomes custom text.
    void setMaxUploadsFromSaved(qint64 maxUploads);
    qint64 thresholdToSave() const;
    qint64 maxUploadsToSave() const;
    void writeWorkingCopy(qint64 threshold, qint64 maxUploads);
    // The encryption wizard's step after a settlement that changed the flag.
    void showEncryptionStep(const AccountSettlement::Result& settled);
    void handOverAfterSave(const AccountSettlement::Result& settled, qint64 threshold, qint64 maxUploads);
    void accountConnected(const AccountSettlement::Result& settled);
    // threshold chooses which pair the choice is written into: the threshold pair or the
    // max-uploads pair.
    void applyChoice(const settings_steppers::PresetChoice& choice, bool threshold);
    bool ownsConnectFields(const AccountConnectAttempt* attempt) const;
    void connectEnded(const AccountConnectAttempt* attempt, const AccountConnectAttempt::Outcome& outcome);
    void connectTimedOut(const AccountConnectAttempt* attempt);
    void setConnectErrorMessage(std::optional<QString> message);
    void detach(QCoro::Task<void> task, const QString& what);
    // Writes the raw value under storageProviderKey.
    void writePrimaryProvider(StorageProviderIdentifier provider);
    void changed();
    // Text adapters for QML; each optional becomes an empty string when unset.
    QString currentStorageProviderText() const { return m_currentStorageProviderID.rawValue(); }
    QString secondaryStorageProviderText() const;
    QString selectedProviderForConnectionText() const { return m_selectedProviderForConnection.rawValue(); }
    void setSelectedProviderForConnectionText(const QString& raw);
    QString connectErrorMessageText() const { return m_connectErrorMessage.value_or(QString()); }
    QString connectedProviderText() const;
    QString connectedAccountEmailText() const { return connectedAccountEmail().value_or(QString()); }
    QVariantList formatOptionRows() const;
    QVariantList providerOptionRows() const;

    // Held by value; its connectionState and confirmation factories may be empty.
    SettingsServices m_services;
    // Called by cancel; a no-op when the single-argument constructor is used.
    std::function<void()> m_closeAction;
    EncryptionViewModel* m_encryptionModel = nullptr;

    // Initial values match the load fallbacks, except m_tempRevisionRetention, which the
    // constructor takes from UploadSettings.
    QString m_selectedFormat = QStringLiteral("YMD");
    qint64 m_selectedThresholdTag = defaultThresholdBytes;
    // After load, empty unless the threshold tag is customTag.
    QString m_customThresholdMiB;
    qint64 m_originalThresholdBytes = defaultThresholdBytes;
    int m_selectedMaxUploadsTag = defaultMaxUploads;
    QString m_customMaxUploads;
    qint64 m_originalMaxUploads = defaultMaxUploads;
    int m_tempChunkSizeKB = 256;
    int m_tempMaxRetries = 6;
    int m_tempMaxConcurrentPerHost = 4;
    double m_tempBaseRetryDelay = 0.5;
    int m_tempRevisionRetention = 3;
    int m_directoryConcurrentUploads = 3;
    int m_boxMaxConcurrentUploads = 4;
    int m_boxErrorRecoveryAttempts = 5;
    int m_boxLargeFileThresholdMB = 50;
    int m_boxMemoryBufferMB = 10;
    int m_dropboxParallelTransferLimit = 10;
    bool m_dropboxSmallFileOptimization = true;
    QString m_dropboxCommitRate = QStringLiteral("immediate");
    QString m_dropboxDeepIntegrityCheckInterval = QStringLiteral("monthly");
    // Filled on load from app.ignoredPatterns, or from the default list when that key is absent.
    QString m_localIgnoredPatterns;

    bool m_statusBarIconEnabled = true;
    AppTheme m_selectedTheme = AppTheme::system;
    bool m_godModeEnabled = false;
    bool m_showScopeError = false;
    bool m_showProviderSwitchConfirmation = false;

    // Always holds a provider: load falls back to Google Drive.
    StorageProviderIdentifier m_currentStorageProviderID = StorageProviderIdentifier::googleDrive;
    std::optional<StorageProviderIdentifier> m_secondaryStorageProviderID;
    std::optional<StorageProviderIdentifier> m_lastDisconnectedProviderID;
    StorageProviderIdentifier m_selectedProviderForConnection = StorageProviderIdentifier::googleDrive;
    bool m_isConnecting = false;
    std::optional<QString> m_connectErrorMessage;
    // The attempt the connect fields belong to; none once it ended, timed out or was cancelled.
    std::shared_ptr<AccountConnectAttempt> m_connectAttempt;

    // Weak, so this model never keeps the sign-in service alive.
    std::weak_ptr<GoogleAuthService> m_authService;
    // Becomes null when the service's QObject is destroyed, so setAuthService skips disconnecting
    // a dead sender.
    QPointer<QObject> m_authServiceObject;
    // Source of connectedAccountEmail for every provider other than Google Drive.
    std::optional<QString> m_loadedAccountEmail;
    // Stays false until a StorageConnectionState reports otherwise.
    bool m_isStorageConnected = false;
    bool m_isScheduleActive = false;
};

} // namespace tarnwick
