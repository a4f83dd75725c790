// Box sign-in through the app maker's token-exchange backend: Box's authorization page, the backend's callback
// that ends at the app's URL scheme with the tokens, the backend's refresh, and Box's token endpoint.

#include "box_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString secret = QStringLiteral("box-test-secret");
const QString clientId = QStringLiteral("box-client-id");
const QString appUri = QStringLiteral("com.quorvane.Tarnwick://oauth/box");

FakeCloudProcess::Options withSecret()
{
    FakeCloudProcess::Options options;
    options.extraArguments = { QStringLiteral("--box-client-secret"), secret };
    return options;
}

// One GET of a full URL on one of the fake's plain-HTTP hosts, without following redirects.
FakeCloudProcess::Reply fetch(const FakeCloudProcess& cloud, const QUrl& url)
{
    const QJsonObject hosts
        = cloud.endpoints().value(QStringLiteral("fakeCloud")).toObject().value(QStringLiteral("hosts")).toObject();
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        if (QUrl(it.value().toObject().value(QStringLiteral("http")).toString()).port() == url.port())
            return cloud.request(
                it.key(), "GET", url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded));
    }
    ADD_FAILURE() << "not a host of the fake: " << url.toString().toStdString();
    return {};
}

// The app's state: Base64 of {"csrf", "redirect_uri"}. The CSRF text is chosen so that the Base64 holds "+" and "/",
// which must survive the round trip.
QString makeState(const QString& redirectUri = appUri)
{
    for (int i = 0;; ++i) {
        const QByteArray json = QJsonDocument(
            QJsonObject { { QStringLiteral("csrf"), QStringLiteral("~~>>??%1").arg(i) },
                { QStringLiteral("redirect_uri"),
                    redirectUri } }).toJson(QJsonDocument::Compact);
        const QString state = QString::fromLatin1(json.toBase64());
        if (state.contains(u'+') && state.contains(u'/'))
            return state;
    }
}

QString queryValue(const QUrl& url, const QString& name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

class BoxSignIn : public ::testing::Test {
protected:
    QUrl backendCallback() const
    {
        QUrl url = cloud.hostUrl(QStringLiteral("box-token-exchange"));
        url.setPath(QStringLiteral("/Prod/oauth/box/callback"));
        return url;
    }

    QUrl authorizeUrl(
        const QString& state, const QUrl& redirect, const QString& responseType = QStringLiteral("code")) const
    {
        QUrl url = cloud.hostUrl(QStringLiteral("box-account"));
        url.setPath(QStringLiteral("/api/oauth2/authorize"));
        QUrlQuery query;
        const auto add = [&](const QString& name, const QString& value) {
            query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        };
        add(QStringLiteral("response_type"), responseType);
        add(QStringLiteral("client_id"), clientId);
        add(QStringLiteral("redirect_uri"), redirect.toString());
        add(QStringLiteral("scope"), QStringLiteral("root_readwrite"));
        if (!state.isNull())
            add(QStringLiteral("state"), state);
        url.setQuery(query);
        return url;
    }

    // The browser's part: Box's page, then the backend's callback; answers the backend's final redirect.
    FakeCloudProcess::Reply signIn(const QString& state)
    {
        const FakeCloudProcess::Reply authorized = fetch(cloud, authorizeUrl(state, backendCallback()));
        EXPECT_EQ(authorized.status, 302) << authorized.body.toStdString();
        return fetch(cloud, QUrl(authorized.headers.value(QStringLiteral("location"))));
    }

    FakeCloudProcess::Reply refresh(const QJsonObject& body) const
    {
        return cloud.request(QStringLiteral("box-token-exchange"), "POST", QStringLiteral("/Prod/oauth/box/refresh"),
            QJsonDocument(body).toJson(QJsonDocument::Compact),
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
    }

    FakeCloudProcess::Reply token(const QString& form) const
    {
        return cloud.request(QStringLiteral("box-api"), "POST", QStringLiteral("/oauth2/token"), form.toUtf8(),
            { { QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded") } });
    }

    FakeCloudProcess cloud { withSecret() };
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
};

TEST_F(BoxSignIn, EndsAtTheAppWithTokensTheStateAndTheAppFolder)
{
    const QString state = makeState();
    const FakeCloudProcess::Reply final = signIn(state);
    ASSERT_EQ(final.status, 302) << final.body.toStdString();
    const QUrl app(final.headers.value(QStringLiteral("location")));
    EXPECT_EQ(app.scheme(), QStringLiteral("com.quorvane.tarnwick"));
    EXPECT_EQ(app.host(), QStringLiteral("oauth"));
    EXPECT_EQ(app.path(), QStringLiteral("/box"));
    // Percent-encoded on the way, the state comes back exactly as sent.
    EXPECT_EQ(queryValue(app, QStringLiteral("state")), state);
    EXPECT_EQ(queryValue(app, QStringLiteral("expires_in")), QStringLiteral("3600"));
    EXPECT_FALSE(queryValue(app, QStringLiteral("refresh_token")).isEmpty());
    EXPECT_FALSE(queryValue(app, QStringLiteral("session_id")).isEmpty());

    const FakeCloudProcess::Reply me = BoxTestClient(cloud, queryValue(app, QStringLiteral("access_token")))
                                           .api("GET", QStringLiteral("/2.0/users/me"));
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json().value(QStringLiteral("id")).toString(), account.value(QStringLiteral("id")).toString());

    // The folder id is the ".tarnwick" folder in the root, made once.
    const QJsonArray root = cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree"))
                                .json()
                                .value(QStringLiteral("children"))
                                .toArray();
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral(".tarnwick"));
    EXPECT_EQ(
        queryValue(app, QStringLiteral("folder_id")), root.first().toObject().value(QStringLiteral("id")).toString());
    const QUrl again(signIn(makeState()).headers.value(QStringLiteral("location")));
    EXPECT_EQ(queryValue(again, QStringLiteral("folder_id")), queryValue(app, QStringLiteral("folder_id")));
}

TEST_F(BoxSignIn, TokensGoOnlyToTheAppsOwnAddresses)
{
    const FakeCloudProcess::Reply elsewhere = signIn(makeState(QStringLiteral("https://attacker.example/steal")));
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_FALSE(elsewhere.headers.contains(QStringLiteral("location")));

    // Without a readable state the backend answers to the app's own address, and the state is left out.
    const QUrl withoutState(signIn(QString()).headers.value(QStringLiteral("location")));
    EXPECT_EQ(withoutState.scheme(), QStringLiteral("com.quorvane.tarnwick"));
    EXPECT_FALSE(QUrlQuery(withoutState).hasQueryItem(QStringLiteral("state")));
    EXPECT_FALSE(queryValue(withoutState, QStringLiteral("access_token")).isEmpty());

    // Another app address is taken once it is allowed; its scheme in any letter case.
    const QString debugUri = QStringLiteral("com.quorvane.Tarnwick.debug://oauth/box");
    EXPECT_EQ(signIn(makeState(debugUri)).status, 400);
    ASSERT_EQ(cloud
                  .control("PUT", QStringLiteral("/box/backend"),
                      { { QStringLiteral("appRedirectUris"), QJsonArray { appUri, debugUri } } })
                  .status,
        200);
    const QUrl debug(signIn(makeState(QStringLiteral("COM.quorvane.tarnwick.DEBUG://oauth/box")))
                         .headers.value(QStringLiteral("location")));
    EXPECT_EQ(debug.scheme(), QStringLiteral("com.quorvane.tarnwick.debug"));
}

TEST_F(BoxSignIn, RefusalsComeBackToTheAppAsErrors)
{
    struct Case {
        const char* what;
        QJsonObject settings;
        QString error;
    };
    const QList<Case> cases {
        { "the user refuses", { { QStringLiteral("deny"), true } }, QStringLiteral("access_denied") },
        { "the backend has no client secret",
            { { QStringLiteral("deny"), false }, { QStringLiteral("clientSecret"), QString() } },
            QStringLiteral("invalid_client") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ASSERT_EQ(cloud.control("PUT", QStringLiteral("/oauth/box"), testCase.settings).status, 200);
        const QString state = makeState();
        const QUrl app(signIn(state).headers.value(QStringLiteral("location")));
        EXPECT_EQ(app.scheme(), QStringLiteral("com.quorvane.tarnwick"));
        EXPECT_EQ(queryValue(app, QStringLiteral("error")), testCase.error);
        EXPECT_FALSE(queryValue(app, QStringLiteral("error_description")).isEmpty());
        EXPECT_EQ(queryValue(app, QStringLiteral("state")), state);
        EXPECT_FALSE(QUrlQuery(app).hasQueryItem(QStringLiteral("access_token")));
    }
    // The secret is never shown.
    EXPECT_FALSE(cloud.control("GET", QStringLiteral("/oauth/box")).body.contains(secret.toUtf8()));
}

TEST_F(BoxSignIn, RefreshByTheSessionOrTheRefreshTokenHandsOutNewTokens)
{
    const QUrl app(signIn(makeState()).headers.value(QStringLiteral("location")));
    const QString session = queryValue(app, QStringLiteral("session_id"));
    const QString firstRefresh = queryValue(app, QStringLiteral("refresh_token"));

    const FakeCloudProcess::Reply bySession = refresh({ { QStringLiteral("session_id"), session } });
    ASSERT_EQ(bySession.status, 200) << bySession.body.toStdString();
    const QString secondRefresh = bySession.json().value(QStringLiteral("refresh_token")).toString();
    EXPECT_NE(secondRefresh, firstRefresh);
    EXPECT_EQ(bySession.json().value(QStringLiteral("session_id")).toString(), session);
    EXPECT_EQ(bySession.json().value(QStringLiteral("expires_in")).toInt(), 3600);
    EXPECT_EQ(BoxTestClient(cloud, bySession.json().value(QStringLiteral("access_token")).toString())
                  .api("GET", QStringLiteral("/2.0/users/me"))
                  .status,
        200);

    // Box refresh tokens are single use: the first one is spent.
    const FakeCloudProcess::Reply spent = refresh({ { QStringLiteral("refresh_token"), firstRefresh } });
    EXPECT_EQ(spent.status, 401);
    EXPECT_EQ(spent.json().value(QStringLiteral("error")).toString(), QStringLiteral("REAUTHENTICATE"));

    const FakeCloudProcess::Reply byToken = refresh({ { QStringLiteral("refresh_token"), secondRefresh } });
    ASSERT_EQ(byToken.status, 200) << byToken.body.toStdString();
    // The backend keeps its session on the newest token.
    EXPECT_EQ(refresh({ { QStringLiteral("session_id"), session } }).status, 200);

    ASSERT_EQ(cloud
                  .control("PUT", QStringLiteral("/box/backend"),
                      { { QStringLiteral("returnRefreshToken"), false }, { QStringLiteral("returnSessionId"), false } })
                  .status,
        200);
    const QJsonObject bare = refresh({ { QStringLiteral("session_id"), session } }).json();
    EXPECT_FALSE(bare.contains(QStringLiteral("refresh_token")));
    EXPECT_FALSE(bare.contains(QStringLiteral("session_id")));
}

TEST_F(BoxSignIn, RefreshRefusalsAskForANewSignInOnlyWhenOneHelps)
{
    const QUrl app(signIn(makeState()).headers.value(QStringLiteral("location")));
    const QString session = queryValue(app, QStringLiteral("session_id"));
    struct Case {
        const char* what;
        QJsonObject body;
        int status;
        QString error;
    };
    const QList<Case> unusable {
        { "unknown session", { { QStringLiteral("session_id"), QStringLiteral("nope") } }, 401,
            QStringLiteral("REAUTHENTICATE") },
        { "unknown refresh token", { { QStringLiteral("refresh_token"), QStringLiteral("nope") } }, 401,
            QStringLiteral("REAUTHENTICATE") },
        { "neither", { { QStringLiteral("colour"), QStringLiteral("red") } }, 400, QStringLiteral("invalid_request") },
    };
    for (const Case& testCase : unusable) {
        SCOPED_TRACE(testCase.what);
        const FakeCloudProcess::Reply reply = refresh(testCase.body);
        EXPECT_EQ(reply.status, testCase.status);
        EXPECT_EQ(reply.json().value(QStringLiteral("error")).toString(), testCase.error);
    }

    // Without its client secret the backend cannot refresh, but a new sign-in would not help either.
    cloud.control("PUT", QStringLiteral("/oauth/box"), { { QStringLiteral("clientSecret"), QString() } });
    const FakeCloudProcess::Reply misconfigured = refresh({ { QStringLiteral("session_id"), session } });
    EXPECT_EQ(misconfigured.status, 500);
    EXPECT_EQ(misconfigured.json().value(QStringLiteral("error")).toString(), QStringLiteral("server_error"));
    cloud.control("PUT", QStringLiteral("/oauth/box"), { { QStringLiteral("clientSecret"), secret } });
    EXPECT_EQ(refresh({ { QStringLiteral("session_id"), session } }).status, 200);

    cloud.control("PUT", QStringLiteral("/box/backend"), { { QStringLiteral("refuseRefresh"), true } });
    EXPECT_EQ(refresh({ { QStringLiteral("session_id"), session } }).json().value(QStringLiteral("error")).toString(),
        QStringLiteral("REAUTHENTICATE"));
    cloud.control("PUT", QStringLiteral("/box/backend"), { { QStringLiteral("refuseRefresh"), false } });

    // Once Box revokes the refresh token, the session is over for good.
    const QString current = refresh({ { QStringLiteral("session_id"), session } })
                                .json()
                                .value(QStringLiteral("refresh_token"))
                                .toString();
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("refreshToken"), current } });
    EXPECT_EQ(refresh({ { QStringLiteral("session_id"), session } }).status, 401);
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/backend")).json().value(QStringLiteral("sessions")).toInt(), 0);
}

TEST_F(BoxSignIn, AuthorizationPageAndTokenEndpointFollowBox)
{
    const QUrl loopback(QStringLiteral("http://127.0.0.1:5123/callback"));
    const FakeCloudProcess::Reply authorized = fetch(cloud, authorizeUrl(QStringLiteral("s"), loopback));
    ASSERT_EQ(authorized.status, 302);
    const QUrl back(authorized.headers.value(QStringLiteral("location")));
    EXPECT_EQ(back.port(), 5123);
    const QString code = queryValue(back, QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());

    const auto form = [&](const QString& grant, const QString& value, const QString& clientSecret) {
        return QStringLiteral("grant_type=%1&%2&client_id=%3&client_secret=%4")
            .arg(grant, value, clientId, QString::fromLatin1(QUrl::toPercentEncoding(clientSecret)));
    };
    const QString codeField = QStringLiteral("code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
    const FakeCloudProcess::Reply wrongSecret
        = token(form(QStringLiteral("authorization_code"), codeField, QStringLiteral("guess")));
    EXPECT_EQ(wrongSecret.status, 400);
    EXPECT_EQ(wrongSecret.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_client"));
    const FakeCloudProcess::Reply traded = token(form(QStringLiteral("authorization_code"), codeField, secret));
    ASSERT_EQ(traded.status, 200) << traded.body.toStdString();
    EXPECT_EQ(traded.json().value(QStringLiteral("token_type")).toString(), QStringLiteral("bearer"));
    EXPECT_EQ(token(form(QStringLiteral("authorization_code"), codeField, secret))
                  .json()
                  .value(QStringLiteral("error"))
                  .toString(),
        QStringLiteral("invalid_grant"));
    const FakeCloudProcess::Reply refreshed = token(form(QStringLiteral("refresh_token"),
        QStringLiteral("refresh_token=") + traded.json().value(QStringLiteral("refresh_token")).toString(), secret));
    EXPECT_EQ(refreshed.status, 200);

    // Where an answer cannot go safely, Box shows a page; other refusals go back to the redirect URI.
    EXPECT_EQ(
        fetch(cloud, authorizeUrl(QStringLiteral("s"), QUrl(QStringLiteral("http://example.com/cb")))).status, 400);
    EXPECT_EQ(fetch(cloud, authorizeUrl(QStringLiteral("s"), QUrl(appUri))).status, 400);
    const QUrl unsupported(fetch(cloud, authorizeUrl(QStringLiteral("s"), loopback, QStringLiteral("token")))
                               .headers.value(QStringLiteral("location")));
    EXPECT_EQ(queryValue(unsupported, QStringLiteral("error")), QStringLiteral("unsupported_response_type"));
    EXPECT_EQ(queryValue(unsupported, QStringLiteral("state")), QStringLiteral("s"));
}

} // namespace
} // namespace tarnwick::test
