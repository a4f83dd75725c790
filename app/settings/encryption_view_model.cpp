/*
 * Drives the encryption wizard: a step the view reads, the typed passwords and recovery text, and
 * coroutines that derive, store, recover or delete keys. All key derivation and keyring work goes
 * through one single-thread queue, while config upload and download go through the cloud account
 * reached by obtainAccess. Each long task copies the services and records the step-change counter
 * before suspending; after resuming it skips its view updates when the model is gone or any
 * setStep call happened meanwhile. Secrets are overwritten when a set-up is dropped, on success
 * and on destruction, and a copied phrase is cleared from the clipboard after a delay.
 */
#include "app/settings/encryption_view_model.h"

#include "app/encryption/encryption_config_service.h"
#include "app/encryption/lifecycle_error.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/auth/device_authenticator.h"
#include "core/error.h"
#include "core/sleeper.h"
#include "core/storage/token_provider.h"

#include <QPointer>
#include <QThreadPool>

namespace tarnwick {

namespace {

using Step = EncryptionViewModel::EncryptionStep;

// Key derivation and keyring calls of every wizard, one at a time in the order they were asked, so that a key
// deletion and a later save never overtake each other.
QThreadPool* keyQueue()
{
    // Created on first use and kept for the whole process, so it outlives every model; one thread
    // makes the queue strictly serial.
    static QThreadPool* pool = [] {
        auto* queue = new QThreadPool();
        queue->setMaxThreadCount(1);
        return queue;
    }();
    return pool;
}

Error accessError(const QString& description)
{
    // Thrown by obtainAccess when an account cannot be reached; its description ends up in the
    // wizard's error message.
    return Error(QStringLiteral("Tarnwick"), 401, description);
}

// Overwrites a secret's characters before letting it go, where no other copy shares them.
void wipe(QString& secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

// The words of a typed or pasted phrase: any white-space or line-break character separates them, also the
// non-breaking and other Unicode spaces a pasted text may carry.
QStringList recoveryWords(const QString& text)
{
    QStringList words;
    QString word;
    // Example: two spaces, alpha, a non-breaking space and beta give [alpha, beta]; runs of
    // separators never produce an empty word.
    for (const QChar character : text) {
        if (!character.isSpace()) {
            word.append(character);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // The last word has no separator after it and is added here.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// What the wizard shows, outside a set-up, for what the keyring answered.
Step restingStep(EncryptionState state)
{
    switch (state) {
    case EncryptionState::off:
        return Step::inactive;
    case EncryptionState::active:
        return Step::active;
    // A flag without a key and an unreadable key both show keyUnavailable, as does any value
    // outside the enum.
    case EncryptionState::enabledWithoutKey:
    case EncryptionState::keyUnavailable:
        break;
    }
    return Step::keyUnavailable;
}

bool isResting(Step step)
{
    // The steps outside a set-up: only these may be replaced by what the keyring answers.
    return step == Step::inactive || step == Step::active || step == Step::checkingKeyring
        || step == Step::keyUnavailable;
}

// What a step threw, if anything (a task cannot hand back an exception_ptr as its value).
struct StepOutcome {
    std::exception_ptr failure;
};

// Turns a throw into a value, so the caller tests for failure after the await instead of wrapping
// it.
QCoro::Task<StepOutcome> failureOf(QCoro::Task<void> step)
{
    StepOutcome outcome;
    try {
        co_await std::move(step);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// A sentence of an error's description: it ends with a full stop.
QString asSentence(QString description)
{
    // Example: "Locked" becomes "Locked."; a description already ending in a full stop is kept as
    // is.
    if (!description.endsWith(u'.'))
        description.append(u'.');
    return description;
}

} // namespace

struct EncryptionViewModel::Access {
    StorageProviderIdentifier provider;
    // The access token and, for Box, the folder ID, or none.
    EncryptionConfigStore::Access store;
};

EncryptionViewModel::EncryptionViewModel(EncryptionServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The flag is a preference, read at once; only the key needs the keyring, which may take its time to answer.
    if (m_services.keys().isEncryptionEnabled())
        m_currentStep = Step::checkingKeyring;
    // Its answer replaces the step only if no setStep call happened before the keyring replied.
    detach(refreshState(), QStringLiteral("reading the encryption state"));
}

EncryptionViewModel::~EncryptionViewModel()
{
    // Overwrites the passwords, recovery text and phrase still held when the model goes.
    wipeSecrets();
}

void EncryptionViewModel::waitForKeyWorkForTesting()
{
    // Blocks the caller until every queued key job has finished.
    keyQueue()->waitForDone();
}

QString EncryptionViewModel::stepName(EncryptionStep step)
{
    switch (step) {
    case Step::inactive:
        return QStringLiteral("inactive");
    case Step::confirmEnable:
        return QStringLiteral("confirmEnable");
    case Step::infoChoice:
        return QStringLiteral("infoChoice");
    case Step::recoveryInput:
        return QStringLiteral("recoveryInput");
    case Step::createPassword:
        return QStringLiteral("createPassword");
    case Step::backupPhrase:
        return QStringLiteral("backupPhrase");
    case Step::active:
        return QStringLiteral("active");
    case Step::checkingKeyring:
        return QStringLiteral("checkingKeyring");
    case Step::keyUnavailable:
        return QStringLiteral("keyUnavailable");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("inactive");
}

QString EncryptionViewModel::currentStepName() const
{
    return stepName(m_currentStep);
}

QString EncryptionViewModel::statusLine() const
{
    switch (m_currentStep) {
    case Step::inactive:
        return QStringLiteral("Data is currently stored in plain text.");
    case Step::confirmEnable:
        return QStringLiteral("Are you sure you want to enable Encryption?");
    case Step::infoChoice:
    case Step::createPassword:
    case Step::backupPhrase:
        return QStringLiteral("Setup in progress...");
    case Step::recoveryInput:
        return QStringLiteral("Recovery in progress...");
    case Step::active:
        return QStringLiteral("Your Master Password is set.");
    case Step::checkingKeyring:
        return QStringLiteral("Checking the keyring...");
    case Step::keyUnavailable:
        return QStringLiteral(
            "Encryption is on, but its key is not available. Unlock the keyring or recover it with your 24 words.");
    }
    return {};
}

void EncryptionViewModel::setPassword(const QString& password)
{
    // Each setter signals only a real change.
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordsChanged();
}

void EncryptionViewModel::setConfirmPassword(const QString& password)
{
    if (m_confirmPassword == password)
        return;
    m_confirmPassword = password;
    Q_EMIT passwordsChanged();
}

void EncryptionViewModel::setHasSavedPhrase(bool saved)
{
    if (m_hasSavedPhrase == saved)
        return;
    m_hasSavedPhrase = saved;
    Q_EMIT hasSavedPhraseChanged();
}

void EncryptionViewModel::setRecoveryText(const QString& text)
{
    if (m_recoveryText == text)
        return;
    m_recoveryText = text;
    Q_EMIT recoveryTextChanged();
}

bool EncryptionViewModel::passwordsMatch() const
{
    // An empty password never matches, even against an empty confirmation.
    return !m_password.isEmpty() && m_password == m_confirmPassword;
}

bool EncryptionViewModel::showsPasswordMismatch() const
{
    // No mismatch is shown until something is typed into the confirmation field.
    return !m_confirmPassword.isEmpty() && !passwordsMatch();
}

void EncryptionViewModel::setStep(EncryptionStep step)
{
    // Counted before the equality check, so even setting the current step again makes every
    // running task that recorded the counter drop its result.
    ++m_stepChanges;
    if (m_currentStep == step)
        return;
    m_currentStep = step;
    Q_EMIT currentStepChanged();
}

void EncryptionViewModel::setStepName(const QString& step)
{
    // Only the seven steps the view may choose; checkingKeyring, keyUnavailable and unknown names
    // are ignored.
    for (Step candidate : { Step::inactive, Step::confirmEnable, Step::infoChoice, Step::recoveryInput,
             Step::createPassword, Step::backupPhrase, Step::active }) {
        if (stepName(candidate) == step) {
            setStep(candidate);
            return;
        }
    }
}

bool EncryptionViewModel::isEncryptionOn() const
{
    // checkingKeyring counts as on because only the constructor enters it, and only when the
    // stored flag is on.
    return m_currentStep == Step::active || m_currentStep == Step::checkingKeyring
        || m_currentStep == Step::keyUnavailable;
}

void EncryptionViewModel::setEncryptionToggleOn(bool on)
{
    if (m_currentStep == Step::checkingKeyring) {
        // Until the keyring answers, neither a new key nor turning off: the switch stays as it is.
        Q_EMIT currentStepChanged();
        return;
    }
    if (on) {
        // Turning on from any step but inactive does nothing, so a set-up in progress is not
        // restarted.
        if (m_currentStep == Step::inactive)
            setStep(Step::confirmEnable);
        return;
    }
    // A key that cannot be read is still the key of what is in the cloud: only the owner turns it off.
    if (m_currentStep == Step::active || m_currentStep == Step::keyUnavailable) {
        // The switch still reads on until the owner has confirmed.
        Q_EMIT currentStepChanged();
        detach(requestDisableEncryption(), QStringLiteral("turning encryption off"));
        return;
    }
    // Off during a set-up or while inactive needs no confirmation: the set-up is dropped and its
    // secrets wiped.
    reset();
}

QCoro::Task<void> EncryptionViewModel::refreshState()
{
    QPointer<EncryptionViewModel> self(this);
    const quint64 changesBefore = m_stepChanges;
    KeyLifecycleManager* keys = &m_services.keys();
    auto work = [keys] { return keys->encryptionState(); };
    auto reading = runOnWorker(keyQueue(), std::move(work));
    const EncryptionState state = co_await std::move(reading);
    if (!self || self->m_stepChanges != changesBefore || !isResting(self->m_currentStep))
        co_return;
    // The flag alone is not enough: without the key in the keyring nothing is encrypted, and nothing is uploaded.
    const Step step = restingStep(state);
    if (self->m_currentStep == step)
        co_return;
    // Set directly rather than through setStep, so this answer counts as no step change and stops
    // no running task.
    self->m_currentStep = step;
    Q_EMIT self->currentStepChanged();
}

bool EncryptionViewModel::leftStep(const QPointer<EncryptionViewModel>& self, quint64 changesBefore)
{
    // False when the model is gone, so a caller that carries on after false must still check the
    // pointer before using it.
    return self && self->m_stepChanges != changesBefore;
}

QCoro::Task<void> EncryptionViewModel::requestDisableEncryption()
{
    QPointer<EncryptionViewModel> self(this);
    // A copy, so the key deletion and the metadata clearing still run after the model is
    // destroyed.
    EncryptionServices services = m_services;
    if (services.isRunningForPreviews()) {
        // Previews turn off without asking and touch no keys.
        reset();
        co_return;
    }
    auto asking = services.authenticator().authenticate(QStringLiteral("disable your encryption settings"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) {
        // Declined: the unchanged step is announced again so the switch returns to on.
        if (self)
            Q_EMIT self->currentStepChanged();
        co_return;
    }
    if (self)
        self->reset();
    KeyLifecycleManager* keys = &services.keys();
    auto work = [keys] { keys->resetAllKeys(); };
    auto deleting = runOnWorker(keyQueue(), std::move(work));
    co_await std::move(deleting);
    auto clearing = services.clearMappingMetadata();
    co_await std::move(clearing);
}

QCoro::Task<void> EncryptionViewModel::createMasterPassword()
{
    if (!passwordsMatch()) {
        setErrorMessage(QStringLiteral("Passwords do not match"));
        co_return;
    }
    QPointer<EncryptionViewModel> self(this);
    KeyLifecycleManager* keys = &m_services.keys();
    const quint64 changesBefore = m_stepChanges;
    setProcessing(true);
    std::optional<KeyLifecycleManager::PendingEncryption> pending;
    std::exception_ptr failure;
    try {
        // The password is copied into the job, so wiping the field meanwhile does not change what
        // is derived.
        auto work = [keys, password = m_password] { return keys->enableEncryption(password); };
        auto deriving = runOnWorker(keyQueue(), std::move(work));
        pending.emplace(co_await std::move(deriving));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->setProcessing(false);
    // Left the step while deriving: the new words are overwritten and the key is dropped instead
    // of shown.
    if (leftStep(self, changesBefore)) {
        if (pending) {
            for (QString& word : pending->recoveryPhrase)
                wipe(word);
        }
        co_return;
    }
    if (failure) {
        self->setErrorMessage(QStringLiteral("Setup failed: ") + describeException(failure));
        co_return;
    }
    self->setRecoveryPhrase(pending->recoveryPhrase);
    // Kept for finishSetup, which needs both this pending key and the saved-phrase confirmation.
    self->m_pending = std::move(pending);
    self->setErrorMessage(std::nullopt);
    self->setStep(Step::backupPhrase);
}

QCoro::Task<EncryptionViewModel::Access> EncryptionViewModel::obtainAccess(EncryptionServices services,
    StorageProviderIdentifier provider, std::shared_ptr<GoogleAuthService> authService, bool recovering)
{
    if (provider == StorageProviderIdentifier::googleDrive) {
        // Google Drive's wording differs between set-up and recovery.
        const QString signedOut = recovering ? QStringLiteral("Not signed in") : QStringLiteral("Invalid access token");
        if (!authService)
            throw accessError(signedOut);
        auto refreshing = services.refreshGoogleTokens(authService);
        co_await std::move(refreshing);
        const std::optional<QString> token = services.googleAccessToken(*authService);
        if (!token || token->isEmpty())
            throw accessError(signedOut);
        co_return Access { provider, { *token, std::nullopt } };
    }
    // Any provider other than Google Drive or Dropbox is reported as Box.
    const QString notConnected = provider == StorageProviderIdentifier::dropbox
        ? QStringLiteral("Dropbox not connected")
        : QStringLiteral("Box not connected");
    const std::shared_ptr<AuthProvider> auth = services.authProvider(provider);
    if (!auth)
        throw accessError(notConnected);
    std::shared_ptr<TokenProvider> tokens;
    try {
        auto asking = auth->tokenProvider();
        tokens = co_await std::move(asking);
    } catch (...) {
        // The sign-in's own reason is not the user's business here: the account is simply not usable.
        tokens = nullptr;
    }
    if (!tokens)
        throw accessError(notConnected);
    auto fetching = tokens->accessToken();
    const QString token = co_await std::move(fetching);
    if (token.isEmpty())
        throw accessError(notConnected);
    std::optional<QString> folderID = services.boxFolderID(*auth);
    // "0" and an empty ID both mean no folder; other providers already give none.
    if (folderID && (folderID->isEmpty() || *folderID == u"0"))
        folderID.reset();
    co_return Access { provider, { token, folderID } };
}

QCoro::Task<void> EncryptionViewModel::storeDocument(EncryptionServices services,
    KeyLifecycleManager::PendingEncryption pending, std::shared_ptr<GoogleAuthService> authService)
{
    // Uploads to the provider recorded when the key was created, even if the active provider
    // changed since.
    auto obtaining = obtainAccess(services, pending.provider, std::move(authService), false);
    const Access access = co_await std::move(obtaining);
    auto storing = services.configs().uploadConfig(pending.provider, pending.config, access.store);
    co_await std::move(storing);
}

QCoro::Task<void> EncryptionViewModel::finishSetup(std::shared_ptr<GoogleAuthService> authService)
{
    if (!m_hasSavedPhrase || !m_pending)
        co_return;
    QPointer<EncryptionViewModel> self(this);
    EncryptionServices services = m_services;
    // Copied, so wiping m_pending during the upload leaves this job's key intact.
    const KeyLifecycleManager::PendingEncryption pending = *m_pending;
    const quint64 changesBefore = m_stepChanges;
    setProcessing(true);
    auto storing = failureOf(storeDocument(services, pending, std::move(authService)));
    std::exception_ptr failure = (co_await std::move(storing)).failure;
    // Switched off meanwhile: the key is not saved, whatever became of the document.
    if (leftStep(self, changesBefore)) {
        self->setProcessing(false);
        co_return;
    }
    if (failure) {
        if (self)
            self->failFinishing(failure);
        co_return;
    }
    // Only a stored document makes the key worth keeping: the recovery words are useless without it.
    auto saving = failureOf(saveKey(&services.keys(), pending));
    failure = (co_await std::move(saving)).failure;
    if (failure) {
        if (self)
            self->failSavingKey(failure);
        co_return;
    }
    auto clearing = services.clearMappingMetadata();
    co_await std::move(clearing);
    if (!self)
        co_return;
    self->markActive();
    self->setProcessing(false);
}

void EncryptionViewModel::failFinishing(std::exception_ptr error)
{
    // Example: a failure described as "Offline" reads "Failed to save config: Offline."
    setErrorMessage(QStringLiteral("Failed to save config: ") + describeException(error) + u'.');
    // Nothing was saved: the new key only ever lived in memory, so it is simply dropped with its words.
    m_pending.reset();
    setRecoveryPhrase({});
    setHasSavedPhrase(false);
    // With m_pending gone, finishSetup returns at once until a new key is derived.
    setStep(Step::infoChoice);
    setProcessing(false);
}

void EncryptionViewModel::failSavingKey(std::exception_ptr error)
{
    // The document is stored and the words are valid for it: keep both, so that the same key can be saved again.
    setErrorMessage(QStringLiteral("The key could not be saved to the keyring: ") + asSentence(describeException(error))
        + QStringLiteral(" Encryption is not on yet: unlock the keyring, then press Enable Encryption again."));
    // m_pending and the saved-phrase confirmation stay set, so the next startFinishSetup uploads
    // the same document again and retries the save.
    setProcessing(false);
}

QCoro::Task<void> EncryptionViewModel::saveKey(
    KeyLifecycleManager* keys, KeyLifecycleManager::PendingEncryption pending)
{
    // The pending key is copied into the job, so it stays valid until the queue reaches it.
    auto work = [keys, pending] { keys->activateEncryption(pending); };
    auto saving = runOnWorker(keyQueue(), std::move(work));
    co_await std::move(saving);
}

QCoro::Task<void> EncryptionViewModel::fetchDocument(
    EncryptionServices services, std::shared_ptr<GoogleAuthService> authService, EncryptionConfig* document)
{
    // Recovery reads the document of the provider active now, not of the one a set-up used.
    auto obtaining = obtainAccess(services, services.activeProvider(), std::move(authService), true);
    const Access access = co_await std::move(obtaining);
    auto fetching = services.configs().fetchConfig(access.provider, access.store);
    *document = co_await std::move(fetching);
}

QCoro::Task<void> EncryptionViewModel::restoreKey(
    KeyLifecycleManager* keys, QStringList words, EncryptionConfig document)
{
    auto work = [keys, words, document] { keys->recoverMasterKey(words, document); };
    auto restoring = runOnWorker(keyQueue(), std::move(work));
    co_await std::move(restoring);
}

QCoro::Task<void> EncryptionViewModel::recoverFromPhrase(std::shared_ptr<GoogleAuthService> authService)
{
    const QStringList words = recoveryWords(m_recoveryText);
    // Example: an eleven-word paste is refused before any network call; twelve or more go on.
    if (words.size() < 12) {
        setErrorMessage(QStringLiteral("Phrase is too short (expected 12+ words)."));
        co_return;
    }
    QPointer<EncryptionViewModel> self(this);
    EncryptionServices services = m_services;
    const quint64 changesBefore = m_stepChanges;
    setProcessing(true);
    setErrorMessage(std::nullopt);
    EncryptionConfig document;
    auto fetching = failureOf(fetchDocument(services, std::move(authService), &document));
    std::exception_ptr failure = (co_await std::move(fetching)).failure;
    // Switched off meanwhile: no key is restored.
    if (leftStep(self, changesBefore)) {
        self->setProcessing(false);
        co_return;
    }
    // The restore runs only after a successful fetch, and even when the model was destroyed during
    // it; both failures share the error mapping below.
    if (!failure) {
        auto restoring = failureOf(restoreKey(&services.keys(), words, document));
        failure = (co_await std::move(restoring)).failure;
    }
    if (!self)
        co_return;
    if (failure)
        self->handleRecoveryError(failure);
    else
        self->markActive();
    self->setProcessing(false);
}

void EncryptionViewModel::handleRecoveryError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LifecycleError& lifecycle) {
        switch (lifecycle.errorCase()) {
        case LifecycleError::Case::invalidConfigFormat:
            setErrorMessage(QStringLiteral("Invalid configuration file."));
            return;
        case LifecycleError::Case::incorrectPassword:
            setErrorMessage(QStringLiteral("Recovery failed: ") + lifecycle.description());
            return;
        case LifecycleError::Case::incorrectRecoveryPhrase:
            setErrorMessage(QStringLiteral("Incorrect recovery phrase."));
            return;
        }
    } catch (...) {
    }
    setErrorMessage(QStringLiteral("Error: ") + describeException(error));
}

void EncryptionViewModel::markActive()
{
    setStep(Step::active);
    wipeSecrets();
    setErrorMessage(std::nullopt);
}

void EncryptionViewModel::reset()
{
    setStep(Step::inactive);
    wipeSecrets();
    setErrorMessage(std::nullopt);
}

void EncryptionViewModel::wipeSecrets()
{
    // Each signal fires only for a field that held something, so wiping an idle model emits
    // nothing for it.
    const bool passwordsHeld = !m_password.isEmpty() || !m_confirmPassword.isEmpty();
    wipe(m_password);
    wipe(m_confirmPassword);
    if (passwordsHeld)
        Q_EMIT passwordsChanged();
    if (!m_recoveryText.isEmpty()) {
        wipe(m_recoveryText);
        Q_EMIT recoveryTextChanged();
    }
    setRecoveryPhrase({});
    setHasSavedPhrase(false);
    m_pending.reset();
}

void EncryptionViewModel::setRecoveryPhrase(QStringList words)
{
    // An equal list is kept unwiped; otherwise every old word is overwritten before the new list
    // replaces it.
    if (m_recoveryPhrase == words)
        return;
    for (QString& word : m_recoveryPhrase)
        wipe(word);
    m_recoveryPhrase = std::move(words);
    Q_EMIT recoveryPhraseChanged();
}

void EncryptionViewModel::setProcessing(bool processing)
{
    if (m_isProcessing == processing)
        return;
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void EncryptionViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void EncryptionViewModel::copyRecoveryPhrase()
{
    if (m_recoveryPhrase.isEmpty())
        return;
    // Joined with single spaces, which recoveryWords splits again when the phrase is pasted back.
    const QString text = m_recoveryPhrase.join(u' ');
    m_services.setClipboardText(text);
    // Only the latest copy decides when the clipboard is cleared.
    if (m_clipboardCancellation)
        m_clipboardCancellation->cancel();
    const CancellationToken cancellation;
    m_clipboardCancellation = cancellation;
    // Not tied to this model: the phrase leaves the clipboard even when the settings were closed meanwhile.
    AppExceptionBarrier::detach(clearClipboardLater(m_services, text, cancellation),
        QStringLiteral("[EncryptionViewModel]"), QStringLiteral("clearing the clipboard"));
}

QCoro::Task<void> EncryptionViewModel::clearClipboardLater(
    EncryptionServices services, QString copied, CancellationToken cancellation)
{
    auto waiting = services.sleeper().sleepCancellable(clipboardLifetime, cancellation);
    co_await std::move(waiting);
    // A newer copy starts its own minute.
    if (cancellation.isCancelled())
        co_return;
    // Cleared only while the clipboard still holds this phrase, so anything copied afterwards is
    // left alone.
    if (services.clipboardText() == copied)
        services.setClipboardText(QString());
}

std::shared_ptr<GoogleAuthService> EncryptionViewModel::googleAuthService() const
{
    // An unset function counts as no service.
    return m_services.googleAuthService ? m_services.googleAuthService() : nullptr;
}

void EncryptionViewModel::startCreateMasterPassword()
{
    detach(createMasterPassword(), QStringLiteral("creating the master key"));
}

void EncryptionViewModel::startFinishSetup()
{
    // Without a Google sign-in service the wizard cannot finish, whatever the provider.
    std::shared_ptr<GoogleAuthService> service = googleAuthService();
    if (!service)
        return;
    detach(finishSetup(std::move(service)), QStringLiteral("enabling encryption"));
}

void EncryptionViewModel::startRecoverFromPhrase()
{
    std::shared_ptr<GoogleAuthService> service = googleAuthService();
    // Same guard as startFinishSetup: without a Google sign-in service nothing is recovered,
    // whatever the provider.
    if (!service)
        return;
    detach(recoverFromPhrase(std::move(service)), QStringLiteral("recovering the master key"));
}

void EncryptionViewModel::detach(QCoro::Task<void> task, const QString& what)
{
    AppExceptionBarrier::detach(std::move(task), QStringLiteral("[EncryptionViewModel]"), what);
}

} // namespace tarnwick
