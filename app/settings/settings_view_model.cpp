/*
 * Loads the settings window's working copy, edits it and keeps the connection bookkeeping for the
 * settings model. Construction seeds a few values from UploadSettings, creates the encryption
 * child model and reads the tray-icon and god-mode flags. loadSettings then reads every
 * working-copy field from SharedDefaults, replacing missing, zero or out-of-range values with
 * fallbacks, after which the model subscribes to notifications and to StorageConnectionState.
 * Edits go through setters that emit settingsChanged only on a real change, and stepSetting routes
 * each stepper press to those setters or to settings_steppers preset choices. Three signals split
 * the state: settingsChanged for the working copy, flagsChanged for theme and dialogs, and
 * connectionChanged for providers and the account.
 */
#include "app/settings/settings_view_model.h"

#include "app/engine/registry/storage_connection_state.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/auth/in_app_confirmation.h"
#include "app/services/preferences/getting_started_guide.h"
#include "app/services/theme/theme_manager.h"
#include "app/settings/encryption_view_model.h"
#include "app/settings/settings_section.h"
#include "app/settings/settings_text_rules.h"
#include "app/settings/upload_settings.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace {

using settings_steppers::PresetChoice;
using settings_steppers::wrapDown;
using settings_steppers::wrapUp;

// Clamps instead of wrapping: a stored 5000000000 becomes 2147483647, and a stored -5000000000
// becomes the int minimum.
int toInt(qint64 value)
{
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A direction of 0 counts as down, since only a positive direction reaches wrapUp.
template <typename T> T stepped(T value, T min, T max, T step, int direction)
{
    return direction > 0 ? wrapUp(value, min, max, step) : wrapDown(value, min, max, step);
}

} // namespace

const QList<SettingsViewModel::FormatOption>& SettingsViewModel::formatOptions()
{
    // Built once on first call and returned by reference. The tag is the form compared against
    // m_selectedFormat, which is loaded from app.dateFormat.
    static const QList<FormatOption> options { { QStringLiteral("YYYY-MM-DD HH:MM:SS"), QStringLiteral("YMD") },
        { QStringLiteral("DD-MM-YYYY HH:MM:SS"), QStringLiteral("DMY") },
        { QStringLiteral("MM-DD-YYYY HH:MM:SS"), QStringLiteral("MDY") } };
    return options;
}

const QList<SettingsViewModel::ThresholdOption>& SettingsViewModel::thresholdOptions()
{
    // Values are byte counts. The Custom row carries customTag instead, so the value > 0 filter in
    // loadThreshold keeps a stored value from ever matching it.
    static const QList<ThresholdOption> options { { QStringLiteral("2 MiB"), 2097152 },
        { QStringLiteral("5 MiB (Default)"), 5242880 }, { QStringLiteral("10 MiB"), 10485760 },
        { QStringLiteral("Custom"), customTag } };
    return options;
}

const QList<int>& SettingsViewModel::maxUploadOptions()
{
    // The trailing -1 equals customTag and stands for the custom row.
    static const QList<int> options { 1, 2, 3, 4, 5, -1 };
    return options;
}

SettingsViewModel::SettingsViewModel(QObject* parent)
    : SettingsViewModel(
        SettingsServices::live(), [] {}, parent)
{
}

SettingsViewModel::SettingsViewModel(SettingsServices services, std::function<void()> closeAction, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_closeAction(std::move(closeAction))
{
    // These five come from UploadSettings first. loadSettings then overwrites all of them except
    // m_tempRevisionRetention from the shared defaults, so that field keeps its UploadSettings
    // value.
    m_tempChunkSizeKB = UploadSettings::chunkSizeKB();
    m_tempMaxRetries = UploadSettings::maxUploadRetries();
    m_tempBaseRetryDelay = UploadSettings::uploadBaseRetryDelay();
    m_tempMaxConcurrentPerHost = UploadSettings::maxConcurrentPerHost();
    m_tempRevisionRetention = UploadSettings::revisionRetentionKeepRecent();
    // Parented to this, so Qt deletes it together with the model.
    m_encryptionModel = new EncryptionViewModel(m_services.encryption, this);
    SharedDefaults& defaults = m_services.defaults();
    const QVariant menuBarIcon = defaults.value(QStringLiteral("settings.menuBarIconEnabled"));
    // A missing key or a non-bool stored value leaves the tray icon on.
    m_statusBarIconEnabled = menuBarIcon.typeId() == QMetaType::Bool ? menuBarIcon.toBool() : true;
    m_godModeEnabled = defaults.boolValue(QStringLiteral("debug.godMode"));
    loadSettings();
    observeNotifications();
    // Either an empty connectionState factory or a null result leaves m_isStorageConnected false
    // and nothing watched.
    if (StorageConnectionState* state = m_services.connectionState ? m_services.connectionState() : nullptr) {
        m_isStorageConnected = state->isConnected();
        // The lambda uses this as its context object, so the connection ends when either the model
        // or the state object is destroyed.
        connect(state, &StorageConnectionState::isConnectedChanged, this,
            [this, state] { setStorageConnected(state->isConnected()); });
    }
}

// A connect attempt in flight is left to run: the user may still finish the sign-in in the browser.
SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::observeNotifications()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Only shows the alert; setShowScopeError emits flagsChanged only if the alert was hidden
    // before.
    center.observe(GoogleAuthService::authRejectedMissingPermissions, this,
        [this](const QVariantMap&) { setShowScopeError(true); });
    // The theme is re-read from the theme manager; the notification's payload is ignored.
    center.observe(QString::fromLatin1(ThemeManager::themePreferenceDidChange), this, [this](const QVariantMap&) {
        m_selectedTheme = m_services.themes().currentTheme();
        Q_EMIT flagsChanged();
    });
    // Rows limited to one provider follow the stored provider.
    center.observe(
        QStringLiteral("storageProviderDidChange"), this, [this](const QVariantMap&) { Q_EMIT connectionChanged(); });
}

// Single funnel through which the setters and applyChoice report working-copy edits.
void SettingsViewModel::changed()
{
    Q_EMIT settingsChanged();
}

void SettingsViewModel::loadSettings()
{
    SharedDefaults& defaults = m_services.defaults();
    m_selectedTheme = m_services.themes().currentTheme();
    const QString format = defaults.stringValue(QStringLiteral("app.dateFormat"));
    // Distinguishes a missing key, which gives "YMD", from a stored value, which is kept even if
    // it is empty or unknown.
    m_selectedFormat = defaults.contains(QStringLiteral("app.dateFormat")) ? format : QStringLiteral("YMD");
    loadThreshold();
    const qint64 chunk = defaults.integerValue(QString(UploadSettings::chunkSizeKBKey));
    // 0 is replaced by 256; any other value passes through toInt, changed only by clamping.
    m_tempChunkSizeKB = chunk == 0 ? 256 : toInt(chunk);
    loadMaxUploads();
    loadRemainingValues();
    const QVariant patterns = defaults.value(QStringLiteral("app.ignoredPatterns"));
    // An absent key gives the default list, while a stored empty list stays empty, so clearing
    // every pattern is remembered.
    m_localIgnoredPatterns = settings_text::ignoredPatternsText(
        patterns.isValid() ? SharedDefaults::stringListFrom(patterns) : settings_text::defaultIgnoredPatterns());
    // May write to the defaults when the stored primary provider cannot be parsed.
    loadProviders();
    // The fields above are assigned directly, bypassing the setters, so these three emits are what
    // refresh every bound property.
    Q_EMIT settingsChanged();
    Q_EMIT flagsChanged();
    Q_EMIT connectionChanged();
}

void SettingsViewModel::loadThreshold()
{
    const qint64 stored = m_services.defaults().integerValue(QStringLiteral("app.resumableThresholdBytes"));
    m_customThresholdMiB.clear();
    // 0 or a negative stored value selects the 5 MiB default.
    if (stored <= 0) {
        m_selectedThresholdTag = defaultThresholdBytes;
        m_originalThresholdBytes = defaultThresholdBytes;
        return;
    }
    m_originalThresholdBytes = stored;
    // For example, a stored 10485760 matches the 10 MiB row and becomes the tag, while a stored
    // 7864320 matches no row and goes to the custom text as "7.5".
    const bool preset = std::any_of(thresholdOptions().begin(), thresholdOptions().end(),
        [stored](const ThresholdOption& option) { return option.value > 0 && option.value == stored; });
    if (preset) {
        m_selectedThresholdTag = stored;
        return;
    }
    m_selectedThresholdTag = customTag;
    m_customThresholdMiB = settings_text::thresholdText(stored);
}

void SettingsViewModel::loadMaxUploads()
{
    const qint64 stored = m_services.defaults().integerValue(QStringLiteral("app.maxConcurrentUploads"));
    // Anything below 1 falls back to 3, with no custom text.
    if (stored < 1) {
        m_originalMaxUploads = defaultMaxUploads;
        m_selectedMaxUploadsTag = defaultMaxUploads;
        m_customMaxUploads.clear();
        return;
    }
    setMaxUploadsFromSaved(stored);
}

void SettingsViewModel::setMaxUploadsFromSaved(qint64 maxUploads)
{
    m_originalMaxUploads = maxUploads;
    // 1 to 5 are the preset tags; anything else, for example 12, becomes customTag with the text
    // "12".
    if (maxUploads >= 1 && maxUploads <= 5) {
        m_selectedMaxUploadsTag = toInt(maxUploads);
        m_customMaxUploads.clear();
    } else {
        m_selectedMaxUploadsTag = customTag;
        m_customMaxUploads = QString::number(maxUploads);
    }
}

void SettingsViewModel::loadRemainingValues()
{
    SharedDefaults& defaults = m_services.defaults();
    const auto integer = [&defaults](const char* key) { return defaults.integerValue(QString::fromLatin1(key)); };
    // Only 0 is taken as unset; negative stored values survive unless a clamp follows.
    const auto orDefault = [](qint64 value, qint64 fallback) { return toInt(value == 0 ? fallback : value); };
    m_directoryConcurrentUploads = orDefault(integer("app.directoryConcurrentUploads"), 3);
    m_tempMaxRetries = orDefault(integer("app.maxUploadRetries"), 6);
    const double delay = defaults.doubleValue(QString(UploadSettings::uploadBaseRetryDelayKey));
    m_tempBaseRetryDelay = delay == 0 ? 0.5 : delay;
    m_tempMaxConcurrentPerHost = orDefault(integer("app.maxConcurrentPerHost"), 4);
    // Clamped after the fallback is applied: a stored 25 becomes 10, and a stored 0 becomes 4.
    m_boxMaxConcurrentUploads = std::clamp(orDefault(integer("app.box.maxConcurrentUploads"), 4), 1, 10);
    m_boxErrorRecoveryAttempts = orDefault(integer("app.box.errorRecoveryAttempts"), 5);
    m_boxLargeFileThresholdMB = std::clamp(orDefault(integer("app.box.largeFileThresholdMB"), 50), 20, 100);
    const qint64 buffer = integer("app.box.memoryBufferMB");
    // Only 5, 10 or 20 are kept; for example, 15 reads as 10.
    m_boxMemoryBufferMB = buffer == 5 || buffer == 10 || buffer == 20 ? toInt(buffer) : 10;
    m_dropboxParallelTransferLimit = std::clamp(orDefault(integer("app.dropbox.parallelTransferLimit"), 10), 1, 30);
    const QVariant smallFiles = defaults.value(QStringLiteral("app.dropbox.smallFileOptimization"));
    // Presence is checked first, so a missing key means on while a stored false stays off.
    m_dropboxSmallFileOptimization
        = smallFiles.isValid() ? defaults.boolValue(QStringLiteral("app.dropbox.smallFileOptimization")) : true;
    const QString commitRate = defaults.stringValue(QStringLiteral("app.dropbox.commitRate"));
    // Any value other than "batch", including an empty one, reads as "immediate".
    m_dropboxCommitRate = commitRate == u"batch" ? commitRate : QStringLiteral("immediate");
    const QString interval = defaults.stringValue(QStringLiteral("app.dropbox.deepIntegrityCheckInterval"));
    m_dropboxDeepIntegrityCheckInterval
        = interval == u"off" || interval == u"weekly" || interval == u"monthly" ? interval : QStringLiteral("monthly");
}

void SettingsViewModel::loadProviders()
{
    SharedDefaults& defaults = m_services.defaults();
    const std::optional<StorageProviderIdentifier> primary
        = StorageProviderIdentifier::fromRawValue(defaults.stringValue(QString::fromLatin1(storageProviderKey)));
    // An unknown or missing primary provider becomes Google Drive and is written back immediately,
    // during the load itself.
    if (primary) {
        m_currentStorageProviderID = *primary;
    } else {
        m_currentStorageProviderID = StorageProviderIdentifier::googleDrive;
        writePrimaryProvider(m_currentStorageProviderID);
    }
    // The connection picker starts on the active provider each time settings load.
    m_selectedProviderForConnection = m_currentStorageProviderID;
    // An unparseable secondary value reads as none and is not rewritten.
    m_secondaryStorageProviderID = StorageProviderIdentifier::fromRawValue(
        defaults.stringValue(QString::fromLatin1(secondaryStorageProviderKey)));
}

void SettingsViewModel::writePrimaryProvider(StorageProviderIdentifier provider)
{
    m_services.defaults().setValue(QString::fromLatin1(storageProviderKey), provider.rawValue());
}

// Working-copy setters: each announces a real change only.
#define TARNWICK_SETTER(name, member, type)                                                                            \
    void SettingsViewModel::name(type value)                                                                           \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        changed();                                                                                                     \
    }

// Values are stored exactly as given. No expansion clamps or validates, so the ranges hold only
// for values produced by the load methods.
TARNWICK_SETTER(setSelectedFormat, m_selectedFormat, const QString&)
TARNWICK_SETTER(setSelectedThresholdTag, m_selectedThresholdTag, qint64)
TARNWICK_SETTER(setCustomThresholdMiB, m_customThresholdMiB, const QString&)
TARNWICK_SETTER(setSelectedMaxUploadsTag, m_selectedMaxUploadsTag, int)
TARNWICK_SETTER(setCustomMaxUploads, m_customMaxUploads, const QString&)
TARNWICK_SETTER(setTempChunkSizeKB, m_tempChunkSizeKB, int)
TARNWICK_SETTER(setTempMaxRetries, m_tempMaxRetries, int)
TARNWICK_SETTER(setTempMaxConcurrentPerHost, m_tempMaxConcurrentPerHost, int)
TARNWICK_SETTER(setTempBaseRetryDelay, m_tempBaseRetryDelay, double)
TARNWICK_SETTER(setTempRevisionRetention, m_tempRevisionRetention, int)
TARNWICK_SETTER(setDirectoryConcurrentUploads, m_directoryConcurrentUploads, int)
TARNWICK_SETTER(setBoxMaxConcurrentUploads, m_boxMaxConcurrentUploads, int)
TARNWICK_SETTER(setBoxErrorRecoveryAttempts, m_boxErrorRecoveryAttempts, int)
TARNWICK_SETTER(setBoxLargeFileThresholdMB, m_boxLargeFileThresholdMB, int)
TARNWICK_SETTER(setBoxMemoryBufferMB, m_boxMemoryBufferMB, int)
TARNWICK_SETTER(setDropboxParallelTransferLimit, m_dropboxParallelTransferLimit, int)
TARNWICK_SETTER(setDropboxSmallFileOptimization, m_dropboxSmallFileOptimization, bool)
TARNWICK_SETTER(setDropboxCommitRate, m_dropboxCommitRate, const QString&)
TARNWICK_SETTER(setDropboxDeepIntegrityCheckInterval, m_dropboxDeepIntegrityCheckInterval, const QString&)
TARNWICK_SETTER(setLocalIgnoredPatterns, m_localIgnoredPatterns, const QString&)

#undef TARNWICK_SETTER

bool SettingsViewModel::isThresholdSelectionValid() const
{
    // Any tag other than customTag passes without being checked against thresholdOptions. A custom
    // tag needs text that thresholdBytes accepts: "0.5" passes, "0" does not.
    return m_selectedThresholdTag != customTag || settings_text::thresholdBytes(m_customThresholdMiB).has_value();
}

bool SettingsViewModel::isMaxUploadsSelectionValid() const
{
    if (m_selectedMaxUploadsTag != customTag)
        return true;
    const std::optional<qint64> value = settings_text::wholeNumber(m_customMaxUploads);
    // A custom count must be positive: "+7" passes, while "0" and "-3" fail.
    return value && *value > 0;
}

// Sets tag and text together, bypassing the setters, and emits settingsChanged even when nothing
// changed.
void SettingsViewModel::applyChoice(const PresetChoice& choice, bool threshold)
{
    if (threshold) {
        m_selectedThresholdTag = choice.tag;
        m_customThresholdMiB = choice.customText;
    } else {
        // The tag is narrowed to int with clamping; customTag (-1) survives unchanged.
        m_selectedMaxUploadsTag = toInt(choice.tag);
        m_customMaxUploads = choice.customText;
    }
    changed();
}

void SettingsViewModel::stepSetting(int stepper, int direction)
{
    // An int with no matching enumerator falls through every case and does nothing.
    switch (static_cast<Stepper>(stepper)) {
    case LargeFileMode:
        // These two steppers work on the tag and custom-text pair rather than on a single number.
        applyChoice(
            settings_steppers::stepLargeFileThreshold({ m_selectedThresholdTag, m_customThresholdMiB }, direction),
            true);
        return;
    case SimultaneousFiles:
        applyChoice(
            settings_steppers::stepSimultaneousFiles({ m_selectedMaxUploadsTag, m_customMaxUploads }, direction),
            false);
        return;
    case ChunkSize:
        // Chunk size moves in 32 KB steps within 32 to 1024.
        setTempChunkSizeKB(stepped(m_tempChunkSizeKB, 32, 1024, 32, direction));
        return;
    case BoxLargeFileThreshold:
        setBoxLargeFileThresholdMB(stepped(m_boxLargeFileThresholdMB, 20, 100, 10, direction));
        return;
    case FileVersions:
        setTempRevisionRetention(stepped(m_tempRevisionRetention, 0, 30, 1, direction));
        return;
    case SimultaneousFolders:
        setDirectoryConcurrentUploads(stepped(m_directoryConcurrentUploads, 1, 24, 1, direction));
        return;
    case RetryAttempts:
        setTempMaxRetries(stepped(m_tempMaxRetries, 1, 15, 1, direction));
        return;
    case RetryWaitTime:
        // The template deduces double here, so the delay moves in 0.5 steps within 0.5 to 5.0.
        setTempBaseRetryDelay(stepped(m_tempBaseRetryDelay, 0.5, 5.0, 0.5, direction));
        return;
    case BoxMaxConcurrentUploads:
        setBoxMaxConcurrentUploads(stepped(m_boxMaxConcurrentUploads, 1, 10, 1, direction));
        return;
    case DropboxParallelTransferLimit:
        setDropboxParallelTransferLimit(stepped(m_dropboxParallelTransferLimit, 1, 30, 1, direction));
        return;
    case NetworkConnections:
        setTempMaxConcurrentPerHost(stepped(m_tempMaxConcurrentPerHost, 1, 24, 1, direction));
        return;
    }
}

QVariantMap SettingsViewModel::stepperLabels() const
{
    using settings_text::countLabel;
    QVariantMap labels;
    // Keys are the Latin-1 names under which each stepper's label is looked up.
    const auto put = [&labels](const char* key, const QString& text) { labels.insert(QString::fromLatin1(key), text); };
    put("largeFileMode", settings_steppers::largeFileThresholdLabel({ m_selectedThresholdTag, m_customThresholdMiB }));
    // Plain number with a unit, with no singular or plural choice; for example, 256 gives "256
    // KB".
    put("chunkSize", QString::number(m_tempChunkSizeKB) + QStringLiteral(" KB"));
    put("boxLargeFileThreshold", QString::number(m_boxLargeFileThresholdMB) + QStringLiteral(" MB"));
    put("fileVersions", settings_text::versionsLabel(m_tempRevisionRetention));
    put("simultaneousFiles",
        settings_steppers::simultaneousFilesLabel({ m_selectedMaxUploadsTag, m_customMaxUploads }));
    put("simultaneousFolders",
        countLabel(m_directoryConcurrentUploads, QStringLiteral("Folder"), QStringLiteral("Folders")));
    put("retryAttempts", countLabel(m_tempMaxRetries, QStringLiteral("Attempt"), QStringLiteral("Attempts")));
    put("retryWaitTime", settings_text::secondsLabel(m_tempBaseRetryDelay));
    put("boxMaxConcurrentUploads", QString::number(m_boxMaxConcurrentUploads));
    put("dropboxParallelTransferLimit", QString::number(m_dropboxParallelTransferLimit));
    put("networkConnections",
        countLabel(m_tempMaxConcurrentPerHost, QStringLiteral("Connection"), QStringLiteral("Connections")));
    return labels;
}

void SettingsViewModel::setShowScopeError(bool show)
{
    if (m_showScopeError == show)
        return;
    m_showScopeError = show;
    Q_EMIT flagsChanged();
}

void SettingsViewModel::setShowProviderSwitchConfirmation(bool show)
{
    if (m_showProviderSwitchConfirmation == show)
        return;
    m_showProviderSwitchConfirmation = show;
    Q_EMIT flagsChanged();
}

void SettingsViewModel::setLastDisconnectedProviderID(std::optional<StorageProviderIdentifier> provider)
{
    // Stored without emitting any signal; no property exposes it.
    m_lastDisconnectedProviderID = provider;
}

void SettingsViewModel::setSelectedProviderForConnection(StorageProviderIdentifier provider)
{
    if (m_selectedProviderForConnection == provider)
        return;
    m_selectedProviderForConnection = provider;
    Q_EMIT connectionChanged();
}

void SettingsViewModel::setSelectedProviderForConnectionText(const QString& raw)
{
    // Unknown raw text leaves the selection as it was and emits nothing.
    if (const std::optional<StorageProviderIdentifier> provider = StorageProviderIdentifier::fromRawValue(raw))
        setSelectedProviderForConnection(*provider);
}

void SettingsViewModel::setConnecting(bool connecting)
{
    if (m_isConnecting == connecting)
        return;
    m_isConnecting = connecting;
    Q_EMIT connectionChanged();
}

QString SettingsViewModel::secondaryStorageProviderText() const
{
    return m_secondaryStorageProviderID ? m_secondaryStorageProviderID->rawValue() : QString();
}

std::optional<StorageProviderIdentifier> SettingsViewModel::connectedProviderID() const
{
    // Any provider other than Google Drive counts as connected just by being current; Drive needs
    // a live, signed-in auth service.
    if (m_currentStorageProviderID != StorageProviderIdentifier::googleDrive)
        return m_currentStorageProviderID;
    // The weak pointer may have expired, which reads as not connected.
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    if (service && service->isSignedIn())
        return m_currentStorageProviderID;
    return std::nullopt;
}

std::optional<QString> SettingsViewModel::connectedAccountEmail() const
{
    const std::optional<StorageProviderIdentifier> provider = connectedProviderID();
    if (!provider)
        return std::nullopt;
    if (*provider == StorageProviderIdentifier::googleDrive) {
        const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
        return service ? service->userEmail() : std::nullopt;
    }
    // Other providers report the e-mail held in m_loadedAccountEmail.
    return m_loadedAccountEmail;
}

QString SettingsViewModel::connectedProviderText() const
{
    const std::optional<StorageProviderIdentifier> provider = connectedProviderID();
    return provider ? provider->rawValue() : QString();
}

QString SettingsViewModel::storedPrimaryProvider() const
{
    // Reads the defaults on every call, so it follows writes made elsewhere. An unparseable value
    // reads as Google Drive without being written back.
    const std::optional<StorageProviderIdentifier> stored = StorageProviderIdentifier::fromRawValue(
        m_services.defaults().stringValue(QString::fromLatin1(storageProviderKey)));
    return stored.value_or(StorageProviderIdentifier::googleDrive).rawValue();
}

void SettingsViewModel::setStorageConnected(bool connected)
{
    if (m_isStorageConnected == connected)
        return;
    m_isStorageConnected = connected;
    Q_EMIT connectionChanged();
}

QStringList SettingsViewModel::visibleSections() const
{
    // Which sections are visible depends only on the connection flag.
    return settings_section::rawValues(settings_section::visibleSections(m_isStorageConnected));
}

void SettingsViewModel::setScheduleActive(bool active)
{
    if (m_isScheduleActive == active)
        return;
    m_isScheduleActive = active;
    Q_EMIT scheduleActiveChanged();
}

void SettingsViewModel::setAuthService(const std::shared_ptr<GoogleAuthService>& service)
{
    // Drops every connection from the previous service to this model. The QPointer is null if that
    // service was already destroyed, and the call is then skipped.
    if (m_authServiceObject)
        QObject::disconnect(m_authServiceObject, nullptr, this, nullptr);
    m_authService = service;
    m_authServiceObject = service.get();
    // A null service clears the weak pointer. connectionChanged is emitted either way so that the
    // connected fields are re-read.
    if (service)
        connect(service.get(), &GoogleAuthService::signedInUserChanged, this, [this] { Q_EMIT connectionChanged(); });
    Q_EMIT connectionChanged();
}

QVariantList SettingsViewModel::formatOptionRows() const
{
    QVariantList rows;
    for (const FormatOption& option : formatOptions())
        rows.append(QVariantMap { { QStringLiteral("label"), option.label }, { QStringLiteral("tag"), option.tag } });
    return rows;
}

QVariantList SettingsViewModel::providerOptionRows() const
{
    QVariantList rows;
    for (const StorageProviderIdentifier& provider : StorageProviderIdentifier::allCases())
        rows.append(QVariantMap {
            { QStringLiteral("tag"), provider.rawValue() }, { QStringLiteral("title"), provider.displayName() } });
    return rows;
}

InAppConfirmation* SettingsViewModel::confirmation() const
{
    // An empty factory yields nullptr instead of being called.
    return m_services.confirmation ? m_services.confirmation() : nullptr;
}

bool SettingsViewModel::hasSetupGuide() const
{
    return GettingStartedGuide::isAvailable();
}

void SettingsViewModel::detach(QCoro::Task<void> task, const QString& what)
{
    // Hands the coroutine to AppExceptionBarrier::detach together with this class's tag and the
    // caller's description.
    AppExceptionBarrier::detach(std::move(task), QStringLiteral("[SettingsViewModel]"), what);
}

} // namespace tarnwick
