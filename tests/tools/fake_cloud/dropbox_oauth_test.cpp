// Dropbox's OAuth 2.0 code flow for apps without a secret: loopback redirect, PKCE (RFC 7636), offline access and
// refresh.

#include "drive_test_client.h"
#include "dropbox_test_client.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString redirect = QStringLiteral("http://127.0.0.1:53682/dropbox");
const QString appKey = QStringLiteral("fake-app-key");
const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

class DropboxOAuth : public ::testing::Test {
protected:
    DropboxOAuth() { cloud.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")); }

    // Runs the authorization request with these items replacing the usual ones (a null value leaves one out).
    FakeCloudProcess::Reply authorizeRaw(const QMap<QString, QString>& changes = {})
    {
        QMap<QString, QString> items { { QStringLiteral("client_id"), appKey },
            { QStringLiteral("redirect_uri"), redirect }, { QStringLiteral("response_type"), QStringLiteral("code") },
            { QStringLiteral("code_challenge"), pkceChallenge(verifier) },
            { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
            { QStringLiteral("token_access_type"), QStringLiteral("offline") },
            { QStringLiteral("state"), QStringLiteral("state-42") } };
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                items.remove(it.key());
            else
                items.insert(it.key(), it.value());
        }
        Query query;
        for (auto it = items.begin(); it != items.end(); ++it)
            query.append({ it.key(), it.value() });
        return cloud.request(
            QStringLiteral("dropbox-www"), "GET", QStringLiteral("/oauth2/authorize") + DriveTestClient::encode(query));
    }

    // The query of the redirect the browser is sent to.
    QUrlQuery authorize(const QMap<QString, QString>& changes = {})
    {
        const FakeCloudProcess::Reply reply = authorizeRaw(changes);
        EXPECT_EQ(reply.status, 302) << reply.body.toStdString();
        const QUrl location(reply.headers.value(QStringLiteral("location")));
        EXPECT_EQ(location.adjusted(QUrl::RemoveQuery), QUrl(redirect));
        return QUrlQuery(location);
    }

    FakeCloudProcess::Reply token(const Query& form, const QMap<QString, QString>& headers = {})
    {
        QMap<QString, QString> all = headers;
        all.insert(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        return cloud.request(QStringLiteral("dropbox-api"), "POST", QStringLiteral("/oauth2/token"),
            DriveTestClient::encode(form).mid(1).toLatin1(), all);
    }

    FakeCloudProcess::Reply exchangeCode(const QString& code, const QString& codeVerifier)
    {
        return token({ { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
            { QStringLiteral("code"), code }, { QStringLiteral("code_verifier"), codeVerifier },
            { QStringLiteral("redirect_uri"), redirect }, { QStringLiteral("client_id"), appKey } });
    }

    FakeCloudProcess::Reply currentAccount(const QString& accessToken)
    {
        return DropboxTestClient(cloud, accessToken)
            .raw(QStringLiteral("dropbox-api"), "POST", QStringLiteral("/2/users/get_current_account"), {}, {});
    }

    FakeCloudProcess::Reply refresh(const QString& refreshToken, const QString& clientId = appKey)
    {
        return token({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
            { QStringLiteral("refresh_token"), refreshToken }, { QStringLiteral("client_id"), clientId } });
    }

    FakeCloudProcess cloud;
};

TEST_F(DropboxOAuth, CodeNeedsItsVerifierAndOfflineAccessRefreshesForAnotherFourHours)
{
    const QUrlQuery answer = authorize();
    EXPECT_EQ(answer.queryItemValue(QStringLiteral("state")), QStringLiteral("state-42"));
    const QString code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    ASSERT_FALSE(code.isEmpty());

    const FakeCloudProcess::Reply wrong = exchangeCode(code, QString(verifier).replace(u'd', u'e'));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
    // A code is good for one attempt.
    EXPECT_EQ(exchangeCode(code, verifier).status, 400);

    const QString secondCode = authorize().queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const FakeCloudProcess::Reply granted = exchangeCode(secondCode, verifier);
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    const QJsonObject tokens = granted.json();
    EXPECT_EQ(tokens.value(QStringLiteral("token_type")).toString(), QStringLiteral("bearer"));
    EXPECT_EQ(tokens.value(QStringLiteral("expires_in")).toInt(), 14400);
    EXPECT_FALSE(tokens.value(QStringLiteral("uid")).toString().isEmpty());
    EXPECT_TRUE(tokens.value(QStringLiteral("account_id")).toString().startsWith(QLatin1String("dbid:")));
    const QString refreshToken = tokens.value(QStringLiteral("refresh_token")).toString();
    ASSERT_FALSE(refreshToken.isEmpty());

    const QString accessToken = tokens.value(QStringLiteral("access_token")).toString();
    const FakeCloudProcess::Reply account = currentAccount(accessToken);
    ASSERT_EQ(account.status, 200) << account.body.toStdString();
    EXPECT_EQ(account.json().value(QStringLiteral("account_id")), tokens.value(QStringLiteral("account_id")));
    EXPECT_EQ(account.json().value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(account.json().value(QStringLiteral("name")).toObject().value(QStringLiteral("display_name")).toString(),
        QStringLiteral("Ada Lovelace"));

    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), accessToken } });
    const FakeCloudProcess::Reply expired = currentAccount(accessToken);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(errorSummary(expired), QStringLiteral("expired_access_token"));

    const FakeCloudProcess::Reply refreshed = refresh(refreshToken);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    EXPECT_FALSE(refreshed.json().contains(QStringLiteral("refresh_token")));
    EXPECT_EQ(refreshed.json().value(QStringLiteral("expires_in")).toInt(), 14400);
    EXPECT_EQ(currentAccount(refreshed.json().value(QStringLiteral("access_token")).toString()).status, 200);

    // A refresh token serves only the app it was granted to, and only until it is revoked.
    EXPECT_EQ(refresh(refreshToken, QStringLiteral("another-app")).status, 400);
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("refreshToken"), refreshToken } });
    const FakeCloudProcess::Reply revoked = refresh(refreshToken);
    EXPECT_EQ(revoked.status, 400);
    EXPECT_EQ(revoked.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
}

TEST_F(DropboxOAuth, OnlineAccessHasNoRefreshTokenAndTheAppMayAuthenticateWithBasic)
{
    cloud.control("PUT", QStringLiteral("/oauth/dropbox"), { { QStringLiteral("accessTokenLifetime"), 60 } });
    const QString code = authorize({ { QStringLiteral("token_access_type"), QStringLiteral("online") } })
                             .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const FakeCloudProcess::Reply granted = token(
        { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") }, { QStringLiteral("code"), code },
            { QStringLiteral("code_verifier"), verifier }, { QStringLiteral("redirect_uri"), redirect } },
        { { QStringLiteral("Authorization"),
            QStringLiteral("Basic ")
                + QString::fromLatin1((appKey + QStringLiteral(":secret")).toLatin1().toBase64()) } });
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    EXPECT_FALSE(granted.json().contains(QStringLiteral("refresh_token")));
    EXPECT_EQ(granted.json().value(QStringLiteral("expires_in")).toInt(), 60);
}

TEST_F(DropboxOAuth, TokenParametersMayComeInTheQueryStringAsWellAsInTheBody)
{
    const QString refreshToken
        = exchangeCode(authorize().queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), verifier)
              .json()
              .value(QStringLiteral("refresh_token"))
              .toString();
    ASSERT_FALSE(refreshToken.isEmpty());
    const Query grant { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), refreshToken }, { QStringLiteral("client_id"), appKey } };
    struct Case {
        const char* name;
        Query query;
        Query body;
        int status;
    };
    const QList<Case> cases {
        { "all in the query, no body", grant, {}, 200 },
        { "split between query and body", { grant[0], grant[1] }, { grant[2] }, 200 },
        { "the body's value counts over the query's",
            { grant[0], grant[1], { QStringLiteral("client_id"), QStringLiteral("another-app") } }, { grant[2] }, 200 },
        { "a wrong token in the body is not saved by the query", grant,
            { { QStringLiteral("refresh_token"), QStringLiteral("forged") } }, 400 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QMap<QString, QString> headers;
        if (!testCase.body.isEmpty())
            headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        const FakeCloudProcess::Reply reply = cloud.request(QStringLiteral("dropbox-api"), "POST",
            QStringLiteral("/oauth2/token") + DriveTestClient::encode(testCase.query),
            testCase.body.isEmpty() ? QByteArray() : DriveTestClient::encode(testCase.body).mid(1).toLatin1(), headers);
        EXPECT_EQ(reply.status, testCase.status) << reply.body.toStdString();
        if (testCase.status == 200) {
            EXPECT_EQ(currentAccount(reply.json().value(QStringLiteral("access_token")).toString()).status, 200);
        }
    }
}

TEST_F(DropboxOAuth, RefusesWhatAnAppWithALoopbackRedirectMayNotAsk)
{
    struct Case {
        const char* name;
        QMap<QString, QString> changes;
        int status; // 400: an error page; 302: an error sent back to the redirect
        QString error;
    };
    const QList<Case> cases {
        { "remote redirect", { { QStringLiteral("redirect_uri"), QStringLiteral("https://evil.example.com/cb") } }, 400,
            {} },
        { "no app", { { QStringLiteral("client_id"), QString() } }, 400, {} },
        { "token flow", { { QStringLiteral("response_type"), QStringLiteral("token") } }, 302,
            QStringLiteral("unsupported_response_type") },
        { "short challenge", { { QStringLiteral("code_challenge"), QStringLiteral("short") } }, 302,
            QStringLiteral("invalid_request") },
        { "unknown scope", { { QStringLiteral("scope"), QStringLiteral("files.content.read team_data.member") } }, 302,
            QStringLiteral("invalid_scope") },
        { "unknown access type", { { QStringLiteral("token_access_type"), QStringLiteral("forever") } }, 302,
            QStringLiteral("invalid_request") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FakeCloudProcess::Reply reply = authorizeRaw(testCase.changes);
        EXPECT_EQ(reply.status, testCase.status);
        if (testCase.status == 302) {
            const QUrlQuery query(QUrl(reply.headers.value(QStringLiteral("location"))));
            EXPECT_EQ(query.queryItemValue(QStringLiteral("error")), testCase.error);
            EXPECT_EQ(query.queryItemValue(QStringLiteral("state")), QStringLiteral("state-42"));
            EXPECT_FALSE(query.hasQueryItem(QStringLiteral("code")));
        }
    }

    cloud.control("PUT", QStringLiteral("/oauth/dropbox"), { { QStringLiteral("deny"), true } });
    const QUrlQuery denied = authorize();
    EXPECT_EQ(denied.queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
    EXPECT_EQ(denied.queryItemValue(QStringLiteral("state")), QStringLiteral("state-42"));

    const FakeCloudProcess::Reply wrongGrant = token(
        { { QStringLiteral("grant_type"), QStringLiteral("password") }, { QStringLiteral("client_id"), appKey } });
    EXPECT_EQ(wrongGrant.json().value(QStringLiteral("error")).toString(), QStringLiteral("unsupported_grant_type"));
}

} // namespace
} // namespace tarnwick::test
