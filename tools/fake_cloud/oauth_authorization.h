#pragma once

#include "tools/fake_cloud/account_store.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;
class Exchange;

// What the authorization pages of the providers' OAuth 2.0 code flows for installed apps share.
namespace oauthAuthorization {

// An installed application's redirect URI: plain HTTP to the loopback interface on a port, without a fragment.
bool isLoopbackRedirect(const QUrl& url);

// `base` with the items appended to its query, every name and value fully percent-encoded: a "+" goes as %2B, since a
// server that reads the query as a form would take a bare one for a blank (Base64 states carry "+").
QString withQuery(const QString& base, const QList<QPair<QString, QString>>& items);

// Sends the browser back to `redirect` with `items` and the request's "state" added to its query.
void redirectBack(Exchange& exchange, const QUrl& redirect, const QList<QPair<QString, QString>>& items);
// The same with an OAuth error: "error" and "error_description".
void redirectError(Exchange& exchange, const QUrl& redirect, const QString& error, const QString& description);

// The request's PKCE challenge (RFC 7636); a challenge without a method is "plain". nullopt when the challenge is
// not well-formed or its method unknown; an empty challenge when the request has none.
struct Challenge {
    QString challenge;
    QString method;
};
std::optional<Challenge> readChallenge(const Exchange& exchange);

// The user who "signs in": the first of `preferred` (ids or e-mails) that names an account, else the first account,
// else a new "user@example.com".
std::optional<AccountStore::Account> signingInAccount(CloudState& state, const QStringList& preferred);

} // namespace oauthAuthorization

} // namespace tarnwick::fakecloud
