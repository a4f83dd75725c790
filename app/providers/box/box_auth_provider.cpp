#include "app/providers/box/box_auth_provider.h"

#include "app/engine/concurrency/single_flight.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/run_async.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_keychain_items.h"
#include "app/providers/box/box_token_provider.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/keychain/keychain_store.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"

#include <QDesktopServices>

#include <cmath>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxAuthProvider] ");

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

QString key(const char* account)
{
    return QString::fromLatin1(account);
}

QCoro::Task<std::optional<QString>> loadItem(std::shared_ptr<BoxKeychainItems> items, const char* account)
{
    const QString name = key(account);
    auto loading = runAsync(BoxKeychainItems::queue(), [items, name] { return items->load(name); });
    const std::optional<QString> value = co_await std::move(loading);
    co_return value;
}

// Seconds since 1970 as the shortest decimal text that reads back as the same double.
QString expiryText(const QDateTime& instant)
{
    return QString::number(
        static_cast<double>(instant.toMSecsSinceEpoch()) / 1000.0, 'g', QLocale::FloatingPointShortest);
}

// A decimal floating-point number with no blank before or after it; nothing otherwise.
std::optional<QDateTime> parseExpiry(const QString& text)
{
    if (text.isEmpty() || text.trimmed() != text)
        return std::nullopt;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

// The items a token set is kept in; those whose value the token does not carry keep their content.
QList<QPair<QString, QString>> keyringValues(const BoxAccessToken& token, const QDateTime& expiresAt)
{
    QList<QPair<QString, QString>> values { { key(BoxAuthProvider::tokenKeychainKey), token.accessToken } };
    if (token.refreshToken)
        values.append({ key(BoxAuthProvider::refreshTokenKeychainKey), *token.refreshToken });
    if (token.accountID)
        values.append({ key(BoxAuthProvider::accountIdKeychainKey), *token.accountID });
    values.append({ key(BoxAuthProvider::tokenExpiresAtKeychainKey), expiryText(expiresAt) });
    if (token.sessionID)
        values.append({ key(BoxAuthProvider::sessionIdKeychainKey), *token.sessionID });
    if (token.folderID)
        values.append({ key(BoxAuthProvider::folderIdKeychainKey), *token.folderID });
    return values;
}

bool defaultBrowserOpener(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace

BoxAuthProvider::BoxAuthProvider(QObject* parent)
    : QObject(parent)
    , m_items(std::make_shared<BoxKeychainItems>())
    , m_browserOpener(&defaultBrowserOpener)
{
    NotificationCenter::defaultCenter().observe(
        AuthManager::storageProviderDidChange, this, [this](const QVariantMap&) { handleProviderChange(); });
}

BoxAuthProvider::~BoxAuthProvider() = default;

void BoxAuthProvider::startRestore()
{
    auto restoring = restoreFromKeychain();
    Q_UNUSED(restoring);
}

void BoxAuthProvider::setBrowserOpener(BrowserOpener opener)
{
    m_browserOpener = std::move(opener);
}

BoxAuthProvider::Fields BoxAuthProvider::fields() const
{
    const std::lock_guard lock(m_mutex);
    return m_fields;
}

void BoxAuthProvider::editFields(const std::function<void(Fields&)>& edit)
{
    {
        const std::lock_guard lock(m_mutex);
        edit(m_fields);
    }
    Q_EMIT stateChanged();
}

std::optional<QString> BoxAuthProvider::currentAccessToken() const
{
    return fields().accessToken;
}

std::optional<QString> BoxAuthProvider::refreshToken() const
{
    return fields().refreshToken;
}

std::optional<QString> BoxAuthProvider::accountId() const
{
    return fields().accountId;
}

std::optional<QString> BoxAuthProvider::accountName() const
{
    return fields().accountName;
}

std::optional<QString> BoxAuthProvider::accountEmail() const
{
    return fields().accountEmail;
}

std::optional<QDateTime> BoxAuthProvider::tokenExpiresAt() const
{
    return fields().tokenExpiresAt;
}

std::optional<QString> BoxAuthProvider::folderID() const
{
    return fields().folderID;
}

std::optional<QString> BoxAuthProvider::keyringReadFailure() const
{
    return fields().keyringReadFailure;
}

QString BoxAuthProvider::bundleIdentifier()
{
    const std::optional<QString> identifier
        = AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey));
    return identifier && !identifier->isEmpty() ? *identifier : QStringLiteral("com.quorvane.Tarnwick");
}

QString BoxAuthProvider::appRedirectURI()
{
    return bundleIdentifier() + QStringLiteral("://oauth/box");
}

QString BoxAuthProvider::clientSecretSetting()
{
    if (qEnvironmentVariableIsSet("BOX_CLIENT_SECRET"))
        return qEnvironmentVariable("BOX_CLIENT_SECRET");
    return AppProperties::string(QString::fromLatin1(AppProperties::boxClientSecretKey)).value_or(QString());
}

QCoro::Task<bool> BoxAuthProvider::isSignedIn()
{
    co_return fields().accessToken.has_value();
}

QCoro::Task<std::optional<QString>> BoxAuthProvider::userDisplayName()
{
    co_return fields().accountName;
}

QCoro::Task<std::optional<QString>> BoxAuthProvider::userEmail()
{
    co_return fields().accountEmail;
}

QCoro::Task<std::shared_ptr<TokenProvider>> BoxAuthProvider::tokenProvider()
{
    if (!fields().accessToken)
        co_return std::shared_ptr<TokenProvider>();
    co_return std::make_shared<BoxTokenProvider>(weak_from_this());
}

QCoro::Task<std::optional<QString>> BoxAuthProvider::accessToken()
{
    co_return fields().accessToken;
}

QCoro::Task<std::optional<QString>> BoxAuthProvider::vaultUID()
{
    const std::optional<QString> account = fields().accountId;
    if (!account || account->isEmpty())
        co_return std::nullopt;
    co_return VaultUID::boxPrefix + *account;
}

void BoxAuthProvider::handleProviderChange()
{
    if (VaultManager::activeProvider() == StorageProviderIdentifier::box)
        return;
    auto clearing = clearCachedRootFolderID();
    Q_UNUSED(clearing);
}

QCoro::Task<void> BoxAuthProvider::clearCachedRootFolderID()
{
    editFields([](Fields& f) { f.folderID.reset(); });
    auto removing = runAsync(BoxKeychainItems::queue(),
        m_items->counted({ key(folderIdKeychainKey) }, [items = m_items] { items->remove(key(folderIdKeychainKey)); }));
    co_await std::move(removing);
    log(QStringLiteral("Cleared cached root folder ID (will use Box root \"0\" on next request)"), LogLevel::Info);
}

QCoro::Task<void> BoxAuthProvider::forgetAccount()
{
    editFields([](Fields& f) { f = Fields(); });
    QStringList accounts;
    for (const char* account : { tokenKeychainKey, refreshTokenKeychainKey, accountIdKeychainKey,
             tokenExpiresAtKeychainKey, sessionIdKeychainKey, folderIdKeychainKey })
        accounts.append(key(account));
    auto removing = runAsync(BoxKeychainItems::queue(), m_items->counted(accounts, [items = m_items, accounts] {
        for (const QString& account : accounts)
            items->remove(account);
    }));
    co_await std::move(removing);
}

QCoro::Task<void> BoxAuthProvider::signOut()
{
    auto forgetting = forgetAccount();
    co_await std::move(forgetting);
    log(QStringLiteral("Signed out"), LogLevel::Info);
}

QCoro::Task<void> BoxAuthProvider::clearInvalidToken()
{
    auto forgetting = forgetAccount();
    co_await std::move(forgetting);
    log(QStringLiteral("Cleared invalid token"), LogLevel::Info);
    NotificationCenter::defaultCenter().post(AuthManager::storageProviderDidChange);
}

QCoro::Task<bool> BoxAuthProvider::validateToken(QString token)
{
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/users/me"));
    if (!url)
        co_return false;
    auto asking = BoxHttp::sendWithoutRenewal("GET", BoxHttp::request(*url, token));
    const BoxReply reply = co_await std::move(asking);
    if (reply.isSuccess() || reply.status == 401)
        co_return reply.isSuccess();
    throw makeTarnwickError(TarnwickErrorCode::badRequest,
        QStringLiteral("Box did not check the token (HTTP ") + QString::number(reply.status) + u')',
        std::make_exception_ptr(HTTPStatusError(reply.status)));
}

QCoro::Task<void> BoxAuthProvider::fetchAccountInfo()
{
    const std::optional<QString> token = fields().accessToken;
    if (!token)
        co_return;
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/users/me"));
    if (!url)
        co_return;
    BoxReply reply;
    try {
        auto asking = BoxHttp::sendWithoutRenewal("GET", BoxHttp::request(*url, *token));
        reply = co_await std::move(asking);
    } catch (...) {
        log(QStringLiteral("Failed to fetch account info: ") + describeException(std::current_exception()),
            LogLevel::Debug);
        co_return;
    }
    const std::optional<QJsonObject> account = reply.isSuccess() ? BoxHttp::jsonObject(reply.body) : std::nullopt;
    if (!account)
        co_return;
    const QJsonValue name = account->value(QStringLiteral("name"));
    const QJsonValue login = account->value(QStringLiteral("login"));
    editFields([&](Fields& f) {
        if (name.isString())
            f.accountName = name.toString();
        else if (login.isString())
            f.accountName = login.toString();
        if (login.isString())
            f.accountEmail = login.toString();
    });
}

void BoxAuthProvider::holdToken(const BoxAccessToken& token, const QDateTime& expiresAt)
{
    editFields([&](Fields& f) {
        f.accessToken = token.accessToken;
        f.refreshToken = token.refreshToken;
        f.accountId = token.accountID;
        f.tokenExpiresAt = expiresAt;
        if (token.folderID)
            f.folderID = token.folderID;
        if (token.sessionID)
            f.sessionID = token.sessionID;
        f.keyringReadFailure.reset();
    });
}

QCoro::Task<void> BoxAuthProvider::saveToken(
    QList<QPair<QString, QString>> values, std::shared_ptr<SignInKeepChoice> signIn)
{
    auto saving = runAsync(BoxKeychainItems::queue(), m_items->counted(values, [items = m_items, values, signIn] {
        return signIn ? items->saveSignIn(values, *signIn) : items->saveAll(values);
    }));
    const std::optional<KeychainStoreError> refusal = co_await std::move(saving);
    if (refusal)
        log(QStringLiteral("Could not save the sign-in to the keyring (") + refusal->reason()
                + QStringLiteral("); it is kept in memory and saved as soon as the keyring takes it"),
            LogLevel::Warn);
}

QCoro::Task<void> BoxAuthProvider::applyToken(BoxAccessToken token)
{
    const QDateTime expiresAt = Clock::shared().now().addSecs(token.expiresIn);
    holdToken(token, expiresAt);
    auto saving = saveToken(keyringValues(token, expiresAt));
    co_await std::move(saving);
    auto reading = fetchAccountInfo();
    co_await std::move(reading);
    log(QStringLiteral("Sign-in succeeded"), LogLevel::Info);
}

QCoro::Task<void> BoxAuthProvider::applySignIn(BoxAccessToken token, SignInGiveUp giveUp)
{
    const QDateTime expiresAt = Clock::shared().now().addSecs(token.expiresIn);
    auto saving
        = giveUp.keep([this, values = keyringValues(token, expiresAt)](
                          std::shared_ptr<SignInKeepChoice> choice) { return saveToken(values, std::move(choice)); },
            QStringLiteral("The save of the tokens"));
    co_await std::move(saving);
    holdToken(token, expiresAt);
    auto reading = fetchAccountInfo();
    co_await std::move(reading);
    log(QStringLiteral("Sign-in succeeded"), LogLevel::Info);
}

QCoro::Task<void> BoxAuthProvider::loadStoredAccount()
{
    auto loadingAccount = loadItem(m_items, accountIdKeychainKey);
    const std::optional<QString> account = co_await std::move(loadingAccount);
    auto loadingFolder = loadItem(m_items, folderIdKeychainKey);
    const std::optional<QString> folder = co_await std::move(loadingFolder);
    auto loadingRefresh = loadItem(m_items, refreshTokenKeychainKey);
    const std::optional<QString> refresh = co_await std::move(loadingRefresh);
    auto loadingSession = loadItem(m_items, sessionIdKeychainKey);
    const std::optional<QString> session = co_await std::move(loadingSession);
    editFields([&](Fields& f) {
        if (refresh)
            f.refreshToken = refresh;
        if (session)
            f.sessionID = session;
        if (account)
            f.accountId = account;
        if (folder)
            f.folderID = folder;
    });
}

QCoro::Task<void> BoxAuthProvider::restoreFromKeychain()
{
    auto restoring = joinOrRunSingleFlight(
        QPointer<BoxAuthProvider>(this), &BoxAuthProvider::m_inFlightRestore, &BoxAuthProvider::performRestore);
    co_await std::move(restoring);
}

QCoro::Task<void> BoxAuthProvider::performRestore()
{
    std::exception_ptr failure;
    try {
        auto restoring = restoreStoredSignIn();
        co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<KeychainStoreError> unreadable = KeychainStoreError::behind(failure);
    if (failure && !unreadable) {
        log(QStringLiteral("Restore failed: ") + describeException(failure), LogLevel::Warn);
        co_return;
    }
    if (unreadable) {
        // Not "no sign-in": the items may well be there, so nothing is forgotten and the next restore reads them.
        log(QStringLiteral("Could not read the stored sign-in from the keyring (") + unreadable->reason()
                + QStringLiteral("); it stays stored for the next attempt"),
            LogLevel::Warn);
    }
    const std::optional<QString> reason = unreadable ? std::optional(unreadable->reason()) : std::nullopt;
    if (fields().keyringReadFailure != reason)
        editFields([&](Fields& f) { f.keyringReadFailure = reason; });
}

QCoro::Task<void> BoxAuthProvider::restoreStoredSignIn()
{
    auto loadingToken = loadItem(m_items, tokenKeychainKey);
    const std::optional<QString> stored = co_await std::move(loadingToken);
    if (!stored)
        co_return;

    // The account and its root folder come first, so that a refresh below keeps the account's vault.
    auto loadingAccount = loadStoredAccount();
    co_await std::move(loadingAccount);

    auto loadingExpiry = loadItem(m_items, tokenExpiresAtKeychainKey);
    const std::optional<QString> expiryItem = co_await std::move(loadingExpiry);
    const std::optional<QDateTime> expiry = expiryItem ? parseExpiry(*expiryItem) : std::nullopt;
    if (expiry && Clock::shared().now() >= *expiry) {
        log(QStringLiteral("Restored token expired"), LogLevel::Debug);
        auto refreshing = restoreWithRefresh({ *stored, *expiry });
        co_await std::move(refreshing);
        co_return;
    }

    std::optional<bool> valid;
    try {
        auto validating = validateToken(*stored);
        valid = co_await std::move(validating);
    } catch (...) {
        log(QStringLiteral("Could not check the restored token: ") + describeCurrentException(), LogLevel::Debug);
    }
    if (valid.value_or(false)) {
        editFields([&](Fields& f) {
            f.accessToken = stored;
            f.tokenExpiresAt = expiry;
        });
        auto reading = fetchAccountInfo();
        co_await std::move(reading);
        co_return;
    }
    if (valid) {
        log(QStringLiteral("Restored token failed validation"), LogLevel::Debug);
        // Refused: kept only for a refresh that gets no answer, and renewed before it is used again.
        auto refreshing = restoreWithRefresh({ *stored, Clock::shared().now() });
        co_await std::move(refreshing);
        co_return;
    }
    // Box did not answer: the token may well be good, so it is kept if the backend cannot be reached either.
    auto refreshing = restoreWithRefresh({ *stored, expiry });
    co_await std::move(refreshing);
}

QCoro::Task<void> BoxAuthProvider::restoreWithRefresh(KeptToken kept)
{
    std::exception_ptr failure;
    try {
        auto refreshing = refreshAccessToken();
        co_await std::move(refreshing);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    log(QStringLiteral("Token refresh failed: ") + describeException(failure), LogLevel::Debug);
    if (isRefusal(failure)) {
        auto clearing = clearInvalidToken();
        co_await std::move(clearing);
        co_return;
    }
    // No answer that decides (no network at launch, the backend busy or failing): the stored sign-in stays for the
    // next attempt, with the token it holds.
    log(QStringLiteral("Box could not be reached; keeping the stored sign-in"), LogLevel::Info);
    editFields([&](Fields& f) {
        f.accessToken = kept.accessToken;
        f.tokenExpiresAt = kept.expiresAt;
    });
}

QCoro::Task<void> BoxAuthProvider::saveUnsavedSignIn()
{
    if (!m_items->holdsUnsaved())
        co_return;
    auto saving
        = runAsync(BoxKeychainItems::queue(), m_items->countedHeld([items = m_items] { return items->saveHeld(); }));
    co_await std::move(saving);
}

void BoxAuthProvider::saveUnsavedTokensBeforeQuit()
{
    if (!m_items->holdsUnsaved())
        return;
    BoxKeychainItems::queue().async(m_items->countedHeld([items = m_items] { items->saveHeldBeforeQuit(tag); }));
}

QCoro::Task<void> BoxAuthProvider::refreshTokenIfNeeded()
{
    auto saving = saveUnsavedSignIn();
    co_await std::move(saving);
    if (!fields().accessToken) {
        auto restoring = restoreFromKeychain();
        co_await std::move(restoring);
    }
    // A restore without an answer keeps a token that expired or that Box refused, due for renewal now.
    const Fields current = fields();
    if (!current.accessToken || !current.tokenExpiresAt)
        co_return;
    if (Clock::shared().now().addSecs(refreshMarginSeconds) >= *current.tokenExpiresAt) {
        auto refreshing = refreshAccessToken();
        co_await std::move(refreshing);
    }
}

} // namespace tarnwick
