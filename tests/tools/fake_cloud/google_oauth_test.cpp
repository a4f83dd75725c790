// Google's OAuth 2.0 for installed apps: loopback redirect, PKCE (RFC 7636), refresh, id_token, scope choice.

#include "drive_test_client.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString redirect = QStringLiteral("http://127.0.0.1:53111/callback");
const QString clientId = QStringLiteral("1234-test.apps.googleusercontent.com");
const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

QJsonObject jwtPayload(const QString& token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

class GoogleOAuth : public ::testing::Test {
protected:
    GoogleOAuth() { cloud.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")); }

    // Runs the authorization request and answers the query of the redirect it sends the browser to.
    QUrlQuery authorize(const QString& scope, const QString& challenge = pkceChallenge(verifier),
        const QString& redirectUri = redirect, int* status = nullptr)
    {
        const Query query { { QStringLiteral("client_id"), clientId }, { QStringLiteral("redirect_uri"), redirectUri },
            { QStringLiteral("response_type"), QStringLiteral("code") }, { QStringLiteral("scope"), scope },
            { QStringLiteral("state"), QStringLiteral("xyz-state") }, { QStringLiteral("code_challenge"), challenge },
            { QStringLiteral("code_challenge_method"), QStringLiteral("S256") } };
        const FakeCloudProcess::Reply reply = cloud.request(QStringLiteral("google-accounts"), "GET",
            QStringLiteral("/o/oauth2/v2/auth") + DriveTestClient::encode(query));
        if (status)
            *status = reply.status;
        const QUrl location(reply.headers.value(QStringLiteral("location")));
        if (reply.status == 302) {
            EXPECT_EQ(location.adjusted(QUrl::RemoveQuery), QUrl(redirect));
        }
        return QUrlQuery(location);
    }

    FakeCloudProcess::Reply token(const Query& form)
    {
        return cloud.request(QStringLiteral("google-oauth2"), "POST", QStringLiteral("/token"),
            DriveTestClient::encode(form).mid(1).toLatin1(),
            { { QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded") } });
    }

    FakeCloudProcess::Reply exchangeCode(const QString& code, const QString& codeVerifier)
    {
        return token({ { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
            { QStringLiteral("code"), code }, { QStringLiteral("client_id"), clientId },
            { QStringLiteral("redirect_uri"), redirect }, { QStringLiteral("code_verifier"), codeVerifier } });
    }

    FakeCloudProcess cloud;
    const QString driveScopes = FakeCloudProcess::driveAppDataScope + u' ' + FakeCloudProcess::driveFileScope;
};

TEST_F(GoogleOAuth, CodeNeedsTheRightVerifierAndThenRefreshKeepsAccessGoing)
{
    const QUrlQuery answer = authorize(QStringLiteral("openid email profile ") + driveScopes);
    EXPECT_EQ(answer.queryItemValue(QStringLiteral("state")), QStringLiteral("xyz-state"));
    const QString code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    ASSERT_FALSE(code.isEmpty());

    const FakeCloudProcess::Reply wrong = exchangeCode(code, QString(verifier).replace(u'd', u'e'));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
    // The code died with the failed attempt.
    EXPECT_EQ(exchangeCode(code, verifier).status, 400);

    const QString secondCode = authorize(QStringLiteral("openid email profile ") + driveScopes)
                                   .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const FakeCloudProcess::Reply granted = exchangeCode(secondCode, verifier);
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    const QJsonObject tokens = granted.json();
    EXPECT_GT(tokens.value(QStringLiteral("expires_in")).toInt(), 0);
    EXPECT_EQ(tokens.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
    EXPECT_TRUE(tokens.value(QStringLiteral("scope")).toString().contains(FakeCloudProcess::driveAppDataScope));
    const QJsonObject identity = jwtPayload(tokens.value(QStringLiteral("id_token")).toString());
    EXPECT_EQ(identity.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(identity.value(QStringLiteral("name")).toString(), QStringLiteral("Ada Lovelace"));
    EXPECT_FALSE(identity.value(QStringLiteral("sub")).toString().isEmpty());
    EXPECT_EQ(identity.value(QStringLiteral("aud")).toString(), clientId);
    EXPECT_EQ(exchangeCode(secondCode, verifier).status, 400);

    const QString accessToken = tokens.value(QStringLiteral("access_token")).toString();
    EXPECT_EQ(
        DriveTestClient(cloud, accessToken)
            .get(QStringLiteral("/drive/v3/files"), { { QStringLiteral("spaces"), QStringLiteral("appDataFolder") } })
            .status,
        200);

    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), accessToken } });
    EXPECT_EQ(DriveTestClient(cloud, accessToken).get(QStringLiteral("/drive/v3/files")).status, 401);
    const FakeCloudProcess::Reply refreshed = token({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), tokens.value(QStringLiteral("refresh_token")).toString() },
        { QStringLiteral("client_id"), clientId } });
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_FALSE(refreshed.json().contains(QStringLiteral("refresh_token")));
    EXPECT_EQ(DriveTestClient(cloud, refreshed.json().value(QStringLiteral("access_token")).toString())
                  .get(QStringLiteral("/drive/v3/files"))
                  .status,
        200);

    const FakeCloudProcess::Reply otherClient
        = token({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
            { QStringLiteral("refresh_token"), tokens.value(QStringLiteral("refresh_token")).toString() },
            { QStringLiteral("client_id"), QStringLiteral("someone-else") } });
    EXPECT_EQ(otherClient.status, 400);
}

TEST_F(GoogleOAuth, WithheldScopeIsLeftOutOfTheGrant)
{
    cloud.control("PUT", QStringLiteral("/oauth/google"),
        { { QStringLiteral("withheldScopes"), QJsonArray { FakeCloudProcess::driveAppDataScope } } });
    const QUrlQuery answer = authorize(driveScopes);
    EXPECT_FALSE(answer.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded)
                     .contains(FakeCloudProcess::driveAppDataScope));
    const FakeCloudProcess::Reply granted
        = exchangeCode(answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), verifier);
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(granted.json().value(QStringLiteral("scope")).toString(), FakeCloudProcess::driveFileScope);
    // No identity scope asked for: no id_token, as Google does.
    EXPECT_FALSE(granted.json().contains(QStringLiteral("id_token")));
    const DriveTestClient drive(cloud, granted.json().value(QStringLiteral("access_token")).toString());
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files"), { { QStringLiteral("spaces"), QStringLiteral("appDataFolder") } })
            .status,
        403);
}

TEST_F(GoogleOAuth, RefusesWhatAnInstalledAppMayNotAsk)
{
    int status = 0;
    authorize(driveScopes, pkceChallenge(verifier), QStringLiteral("https://evil.example.com/cb"), &status);
    EXPECT_EQ(status, 400);

    const QUrlQuery badChallenge = authorize(driveScopes, QStringLiteral("short"));
    EXPECT_EQ(badChallenge.queryItemValue(QStringLiteral("error")), QStringLiteral("invalid_request"));

    cloud.control("PUT", QStringLiteral("/oauth/google"), { { QStringLiteral("deny"), true } });
    const QUrlQuery denied = authorize(driveScopes);
    EXPECT_EQ(denied.queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
    EXPECT_EQ(denied.queryItemValue(QStringLiteral("state")), QStringLiteral("xyz-state"));

    const FakeCloudProcess::Reply wrongGrant = token(
        { { QStringLiteral("grant_type"), QStringLiteral("password") }, { QStringLiteral("client_id"), clientId } });
    EXPECT_EQ(wrongGrant.json().value(QStringLiteral("error")).toString(), QStringLiteral("unsupported_grant_type"));
}

} // namespace
} // namespace tarnwick::test
