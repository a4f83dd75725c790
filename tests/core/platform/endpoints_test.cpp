#include "core/platform/endpoints.h"

#include "tests/support/temp_environment.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tarnwick;
using tarnwick::test::TempEnvironmentTest;

namespace {

const char* testAuthority = "-----BEGIN CERTIFICATE-----\n"
                            "MIIBjzCCATWgAwIBAgIUD9xZu2sqmnBX+hVR7ZXemilABVYwCgYIKoZIzj0EAwIw\n"
                            "HDEaMBgGA1UEAwwRRW5kcG9pbnRzIHRlc3QgQ0EwIBcNMjYxMjE0MDU0OTMwWhgP\n"
                            "MjEyNjExMjAwNTQ5MzBaMBwxGjAYBgNVBAMMEUVuZHBvaW50cyB0ZXN0IENBMFkw\n"
                            "EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAERW8HI8MN8ZU2U86kfrqW3bveIxvzCKuo\n"
                            "iRewCtVJ+UnVS/HsmwFRHzCSgz7rpyCuj36rlBPpehq8M33r6f65zqNTMFEwHQYD\n"
                            "VR0OBBYEFOfyVrxHDBV4FKt+M4P7uUt7EBbsMB8GA1UdIwQYMBaAFOfyVrxHDBV4\n"
                            "FKt+M4P7uUt7EBbsMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIh\n"
                            "AM8hjohNL13tcpwZDjwNBbbJLUSr9cBfMqeZT94sKzucAiA0LHuFaUbSsrf4HRXW\n"
                            "EcgzQnJBxI/S59UHFH0daKjuLg==\n"
                            "-----END CERTIFICATE-----\n";

QByteArray document(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

int errorCode(const QByteArray& json)
{
    try {
        Endpoints::fromJson(json);
    } catch (const EndpointsError& error) {
        return error.code();
    }
    return 0;
}

} // namespace

TEST(Endpoints, DefaultsAreThePublicHostsAndTheBackendIsConfiguration)
{
    const Endpoints endpoints = Endpoints::defaults();
    EXPECT_EQ(endpoints.googleDriveApi(), QUrl(QStringLiteral("https://www.googleapis.com")));
    EXPECT_EQ(endpoints.googleOAuthAuthorize(), QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")));
    EXPECT_EQ(endpoints.googleOAuthToken(), QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
    EXPECT_EQ(endpoints.dropboxContent(), QUrl(QStringLiteral("https://content.dropboxapi.com")));
    EXPECT_EQ(endpoints.boxUpload(), QUrl(QStringLiteral("https://upload.box.com")));
    EXPECT_TRUE(endpoints.boxTokenExchange().isEmpty());
    EXPECT_TRUE(endpoints.testCertificateAuthorities().isEmpty());
    for (const Endpoints::Service service : Endpoints::allServices) {
        SCOPED_TRACE(Endpoints::key(service).toStdString());
        if (service != Endpoints::Service::BoxTokenExchange) {
            EXPECT_EQ(endpoints.url(service).scheme(), QStringLiteral("https"));
        }
    }
}

TEST(Endpoints, FileReplacesTheWholeTable)
{
    const Endpoints endpoints
        = Endpoints::fromJson(document({ { QStringLiteral("googleDriveApi"), QStringLiteral("https://127.0.0.1:4001") },
            { QStringLiteral("googleOAuthToken"), QStringLiteral("http://127.0.0.1:4002/token") },
            { QStringLiteral("fakeCloud"), QJsonObject { { QStringLiteral("pid"), 1 } } } }));
    EXPECT_EQ(endpoints.googleDriveApi(), QUrl(QStringLiteral("https://127.0.0.1:4001")));
    EXPECT_EQ(endpoints.googleOAuthToken(), QUrl(QStringLiteral("http://127.0.0.1:4002/token")));
    // Left out means not configured: a test setup never falls through to a public host.
    EXPECT_TRUE(endpoints.googleOAuthAuthorize().isEmpty());
    EXPECT_TRUE(endpoints.dropboxApi().isEmpty());
}

TEST(Endpoints, UnusableFilesAreErrors)
{
    EXPECT_EQ(errorCode("not json"), EndpointsError::invalidDocument);
    EXPECT_EQ(errorCode(document({ { QStringLiteral("boxApi"), QStringLiteral("ftp://127.0.0.1") } })),
        EndpointsError::invalidUrl);
    EXPECT_EQ(errorCode(document({ { QStringLiteral("boxApi"), 42 } })), EndpointsError::invalidUrl);
    EXPECT_EQ(errorCode(document({ { QStringLiteral("caCertificate"), QStringLiteral("no PEM here") } })),
        EndpointsError::invalidCertificate);
    EXPECT_THROW(Endpoints::fromFile(QStringLiteral("/nonexistent/endpoints.json")), EndpointsError);
}

TEST(Endpoints, TestAuthorityIsTrustedForTableHostsOnly)
{
    const Endpoints endpoints
        = Endpoints::fromJson(document({ { QStringLiteral("googleDriveApi"), QStringLiteral("https://127.0.0.1:4001") },
            { QStringLiteral("caCertificate"), QString::fromLatin1(testAuthority) } }));
    ASSERT_EQ(endpoints.testCertificateAuthorities().size(), 1);

    const QSslConfiguration table
        = endpoints.sslConfigurationFor(QUrl(QStringLiteral("https://127.0.0.1:4001/drive/v3/files")));
    EXPECT_EQ(table.caCertificates(), endpoints.testCertificateAuthorities());

    for (const char* other :
        { "https://127.0.0.1:4002/x", "https://localhost:4001/x", "https://www.googleapis.com/x" }) {
        SCOPED_TRACE(other);
        const QSslConfiguration configuration = endpoints.sslConfigurationFor(QUrl(QString::fromLatin1(other)));
        EXPECT_FALSE(configuration.caCertificates().contains(endpoints.testCertificateAuthorities().first()));
    }
    // Nothing was installed for the whole process.
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(
        endpoints.testCertificateAuthorities().first()));
}

TEST_F(TempEnvironmentTest, SharedTableFollowsTheEnvironmentAndReportsABadFile)
{
    EXPECT_EQ(Endpoints::shared().googleDriveApi(), Endpoints::defaults().googleDriveApi());

    const QString path = env.path(QStringLiteral("endpoints.json"));
    test::writeFile(path, document({ { QStringLiteral("googleDriveApi"), QStringLiteral("http://127.0.0.1:4999") } }));
    env.set(Endpoints::environmentVariable, QFile::encodeName(path));
    EXPECT_EQ(Endpoints::shared().googleDriveApi(), QUrl(QStringLiteral("http://127.0.0.1:4999")));

    env.set(Endpoints::environmentVariable, QFile::encodeName(env.path(QStringLiteral("missing.json"))));
    EXPECT_THROW(Endpoints::shared(), EndpointsError);

    Endpoints::setSharedForTesting(Endpoints::defaults());
    EXPECT_EQ(Endpoints::shared().googleDriveApi(), Endpoints::defaults().googleDriveApi());
    Endpoints::setSharedForTesting(std::nullopt);
}
