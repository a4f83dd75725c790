#include "tools/fake_cloud/control_api.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/decimal_number.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/router.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

constexpr ControlField accountFields[] = { { "email", FieldType::String, true }, { "name", FieldType::String },
    { "id", FieldType::String }, { "quotaBytes", FieldType::Integer } };
constexpr ControlField tokenFields[] = { { "account", FieldType::String, true }, { "scopes", FieldType::StringArray },
    { "clientId", FieldType::String }, { "expiresIn", FieldType::Integer }, { "refreshToken", FieldType::Boolean } };
constexpr ControlField tokenExpiryFields[]
    = { { "account", FieldType::String }, { "accessToken", FieldType::String }, { "refreshToken", FieldType::String } };
constexpr ControlField sessionExpiryFields[] = { { "id", FieldType::String }, { "status", FieldType::Integer } };

} // namespace

bool isLoopbackPeer(const std::string& address)
{
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

ControlApi::ControlApi(CloudState& state, std::vector<ProviderApi*> providers,
    std::function<QJsonObject()> endpointsDocument, std::function<void()> requestShutdown,
    std::function<int()> closeConnections)
    : m_state(state)
    , m_providers(std::move(providers))
    , m_endpointsDocument(std::move(endpointsDocument))
    , m_requestShutdown(std::move(requestShutdown))
    , m_closeConnections(std::move(closeConnections))
{
}

void ControlApi::registerRoutes(Router& router)
{
    const auto add = [&](const char* method, const char* pattern, const char* name, auto member) {
        router.add(host, method, pattern, name, [this, member](Exchange& exchange) {
            if (!isLoopbackPeer(exchange.remoteAddress())) {
                respondControlError(exchange, 403, QStringLiteral("The control API answers loopback peers only"));
                return;
            }
            member(exchange);
        });
    };

    add("GET", "/_control/health", "control.health", [](Exchange& exchange) {
        exchange.respondJson(200, { { QStringLiteral("status"), QStringLiteral("ok") } });
    });
    add("GET", "/_control/endpoints", "control.endpoints",
        [this](Exchange& exchange) { exchange.respondJson(200, m_endpointsDocument()); });

    add("POST", "/_control/accounts", "control.accounts.create", [this](Exchange& e) { createAccount(e); });
    add("GET", "/_control/accounts", "control.accounts.list", [this](Exchange& exchange) {
        QJsonArray accounts;
        for (const AccountStore::Account& account : m_state.accounts.accounts())
            accounts.append(AccountStore::toJson(account));
        exchange.respondJson(200, { { QStringLiteral("accounts"), accounts } });
    });
    add("POST", "/_control/tokens", "control.tokens.create", [this](Exchange& e) { issueTokens(e); });
    add("POST", "/_control/tokens/expire", "control.tokens.expire", [this](Exchange& e) { expireTokens(e); });

    add("POST", "/_control/faults", "control.faults.add", [this](Exchange& e) { addFault(e); });
    add("GET", "/_control/faults", "control.faults.list", [this](Exchange& exchange) {
        exchange.respondJson(200, { { QStringLiteral("faults"), m_state.faults.list() } });
    });
    add("DELETE", "/_control/faults", "control.faults.clear", [this](Exchange& exchange) {
        m_state.faults.clear();
        exchange.respondJson(200, {});
    });
    add("DELETE", "/_control/faults/([0-9]+)", "control.faults.remove", [this](Exchange& exchange) {
        const std::optional<int> id = parseDecimal<int>(exchange.pathPart(1));
        if (id && m_state.faults.remove(*id))
            exchange.respondJson(200, {});
        else
            respondControlError(exchange, 404, QStringLiteral("No such fault"));
    });

    add("GET", "/_control/counters", "control.counters", [this](Exchange& exchange) {
        exchange.respondJson(200,
            { { QStringLiteral("requests"), m_state.counters.snapshot() },
                { QStringLiteral("inFlightPeaks"), m_state.counters.peaks() },
                { QStringLiteral("connections"), m_state.counters.connections() },
                { QStringLiteral("faults"), m_state.faults.hitCounters() } });
    });
    add("DELETE", "/_control/counters", "control.counters.reset", [this](Exchange& exchange) {
        m_state.counters.reset();
        m_state.faults.resetHitCounters();
        exchange.respondJson(200, {});
    });

    add("GET", "/_control/sessions", "control.sessions.list", [this](Exchange& exchange) {
        exchange.respondJson(200, { { QStringLiteral("sessions"), m_state.sessions.describe() } });
    });
    add("POST", "/_control/sessions/expire", "control.sessions.expire", [this](Exchange& e) { expireSessions(e); });

    add("POST", "/_control/connections/close", "control.connections.close", [this](Exchange& exchange) {
        if (!readControlBody(exchange, {}))
            return;
        exchange.respondJson(200, { { QStringLiteral("closed"), m_closeConnections() } });
    });

    add("POST", "/_control/reset", "control.reset", [this](Exchange& e) { resetEverything(e); });
    add("POST", "/_control/shutdown", "control.shutdown", [this](Exchange& exchange) {
        if (!readControlBody(exchange, {}))
            return;
        // The stop closes every connection, so it waits until the answer is on its way.
        exchange.respondJsonThen(200, { { QStringLiteral("status"), QStringLiteral("stopping") } }, m_requestShutdown);
    });

    router.setFallback(host, [](Exchange& exchange) {
        respondControlError(exchange, 404,
            QStringLiteral("No control route %1 %2")
                .arg(QString::fromStdString(exchange.method()), QString::fromStdString(exchange.path())));
    });
}

void ControlApi::createAccount(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, accountFields);
    if (!body)
        return;
    const QString email = body->value(QStringLiteral("email")).toString();
    if (email.isEmpty()) {
        respondControlError(exchange, 400, QStringLiteral("\"email\" must not be empty"));
        return;
    }
    if (body->value(QStringLiteral("quotaBytes")).toInteger(0) < 0) {
        respondControlError(exchange, 400, QStringLiteral("\"quotaBytes\" must not be negative"));
        return;
    }
    const QString name = body->value(QStringLiteral("name")).toString(email.section(u'@', 0, 0));
    std::optional<AccountStore::Account> account
        = m_state.accounts.createAccount(email, name, body->value(QStringLiteral("id")).toString());
    if (!account) {
        respondControlError(exchange, 409, QStringLiteral("An account with that e-mail or id exists"));
        return;
    }
    if (body->contains(QStringLiteral("quotaBytes"))) {
        m_state.accounts.setQuota(account->id, body->value(QStringLiteral("quotaBytes")).toInteger());
        account = m_state.accounts.account(account->id);
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, AccountStore::toJson(*account));
}

void ControlApi::issueTokens(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, tokenFields);
    if (!body)
        return;
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(body->value(QStringLiteral("account")).toString());
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such \"account\""));
        return;
    }
    QStringList scopes;
    for (const QJsonValue& scope : body->value(QStringLiteral("scopes")).toArray())
        scopes.append(scope.toString());
    const AccountStore::Tokens tokens = m_state.accounts.issue(account->id,
        body->value(QStringLiteral("clientId")).toString(QStringLiteral("fake-client")), scopes,
        body->value(QStringLiteral("expiresIn")).toInteger(3599),
        body->value(QStringLiteral("refreshToken")).toBool(true));
    m_state.persistence.markDirty();
    QJsonObject reply { { QStringLiteral("accessToken"), tokens.accessToken },
        { QStringLiteral("expiresIn"), tokens.expiresIn }, { QStringLiteral("accountId"), account->id },
        { QStringLiteral("scopes"), QJsonArray::fromStringList(tokens.scopes) } };
    if (!tokens.refreshToken.isEmpty())
        reply.insert(QStringLiteral("refreshToken"), tokens.refreshToken);
    exchange.respondJson(200, reply);
}

void ControlApi::expireTokens(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, tokenExpiryFields);
    if (!body)
        return;
    QString accountId;
    if (body->contains(QStringLiteral("account"))) {
        const std::optional<AccountStore::Account> account
            = m_state.accounts.account(body->value(QStringLiteral("account")).toString());
        if (!account) {
            respondControlError(exchange, 404, QStringLiteral("No such \"account\""));
            return;
        }
        accountId = account->id;
    }
    const int expired
        = m_state.accounts.expireAccessTokens(body->value(QStringLiteral("accessToken")).toString(), accountId);
    if (body->contains(QStringLiteral("refreshToken")))
        m_state.accounts.revokeRefreshToken(body->value(QStringLiteral("refreshToken")).toString());
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("expired"), expired } });
}

void ControlApi::addFault(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlJson(exchange);
    if (!body)
        return;
    QString error;
    std::optional<FaultInjector::FaultRule> rule = FaultInjector::ruleFromJson(*body, error);
    if (!rule) {
        respondControlError(exchange, 400, error);
        return;
    }
    exchange.respondJson(200, { { QStringLiteral("id"), m_state.faults.add(std::move(*rule)) } });
}

void ControlApi::expireSessions(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, sessionExpiryFields);
    if (!body)
        return;
    const int status = body->value(QStringLiteral("status")).toInt(404);
    if (status != 404 && status != 410) {
        respondControlError(exchange, 400, QStringLiteral("\"status\" must be 404 or 410"));
        return;
    }
    const int expired = m_state.sessions.expire(body->value(QStringLiteral("id")).toString(), status);
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("expired"), expired } });
}

void ControlApi::resetEverything(Exchange& exchange)
{
    if (!readControlBody(exchange, {}))
        return;
    m_state.sessions.clear();
    m_state.trees.clear();
    m_state.blobs.clear();
    m_state.accounts.clear();
    m_state.faults.clear();
    m_state.faults.resetHitCounters();
    m_state.counters.reset();
    for (ProviderApi* provider : m_providers)
        provider->reset();
    m_state.persistence.markDirty();
    exchange.respondJson(200, {});
}

} // namespace tarnwick::fakecloud
