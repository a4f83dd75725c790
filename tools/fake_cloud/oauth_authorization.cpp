#include "tools/fake_cloud/oauth_authorization.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/pkce.h"

namespace tarnwick::fakecloud::oauthAuthorization {

bool isLoopbackRedirect(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && url.port() > 0
        && (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("::1")
            || url.host() == QLatin1String("localhost"))
        && !url.hasFragment();
}

QString withQuery(const QString& base, const QList<QPair<QString, QString>>& items)
{
    QString url = base;
    QChar separator = base.contains(u'?') ? u'&' : u'?';
    for (const auto& [name, value] : items) {
        url += separator + QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'='
            + QString::fromLatin1(QUrl::toPercentEncoding(value));
        separator = u'&';
    }
    return url;
}

void redirectBack(Exchange& exchange, const QUrl& redirect, const QList<QPair<QString, QString>>& items)
{
    QList<QPair<QString, QString>> answer = items;
    if (exchange.hasParam("state"))
        answer.append({ QStringLiteral("state"), QString::fromStdString(exchange.param("state")) });
    exchange.setHeader("Location", withQuery(redirect.toString(QUrl::FullyEncoded), answer).toStdString());
    exchange.respond(302, "", "text/html; charset=UTF-8");
}

void redirectError(Exchange& exchange, const QUrl& redirect, const QString& error, const QString& description)
{
    redirectBack(exchange, redirect,
        { { QStringLiteral("error"), error }, { QStringLiteral("error_description"), description } });
}

std::optional<Challenge> readChallenge(const Exchange& exchange)
{
    Challenge challenge { QString::fromStdString(exchange.param("code_challenge")),
        QString::fromStdString(exchange.param("code_challenge_method")) };
    if (challenge.challenge.isEmpty())
        return Challenge();
    if (challenge.method.isEmpty())
        challenge.method = QStringLiteral("plain");
    if (!pkce::isSupportedMethod(challenge.method) || !pkce::isWellFormed(challenge.challenge))
        return std::nullopt;
    return challenge;
}

std::optional<AccountStore::Account> signingInAccount(CloudState& state, const QStringList& preferred)
{
    for (const QString& wanted : preferred) {
        if (wanted.isEmpty())
            continue;
        if (std::optional<AccountStore::Account> account = state.accounts.account(wanted))
            return account;
    }
    const QList<AccountStore::Account> accounts = state.accounts.accounts();
    if (!accounts.isEmpty())
        return accounts.first();
    state.persistence.markDirty();
    return state.accounts.createAccount(QStringLiteral("user@example.com"), QStringLiteral("Example User"));
}

} // namespace tarnwick::fakecloud::oauthAuthorization
