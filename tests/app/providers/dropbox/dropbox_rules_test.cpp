// Rules without a network: the error classifier, the retry policy, the client's error texts and header-safe
// arguments, the ignore marker, and the driver registration.

#include "dropbox_test_support.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/registry/unavailable_auth_provider.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "app/providers/dropbox/dropbox_error_classifier.h"
#include "app/providers/dropbox/dropbox_ignore.h"
#include "app/providers/dropbox/dropbox_registration.h"
#include "app/providers/dropbox/dropbox_retry_policy.h"
#include "app/providers/dropbox/dropbox_upload_error.h"
#include "app/services/backup_constants.h"
#include "app/services/errors/network_request_error.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/xattr.h>

namespace tarnwick::test {
namespace {

Error plainError(const QString& description, QVariantMap userInfo = {})
{
    return Error(QStringLiteral("Other"), 7, description, nullptr, std::move(userInfo));
}

TEST(DropboxErrorClassifier, StatusPermanenceAndAuthenticationOfEachKindOfError)
{
    const DropboxErrorClassifier classifier;
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<int> status;
        bool permanent;
        bool authentication;
    };
    const std::vector<Case> cases {
        // Any other TarnwickError is judged by its texts, and "HTTP error 4xx" holds "error 4".
        { "httpError 409", std::make_exception_ptr(TarnwickError::httpError(409)), 409, false, true },
        { "httpError 400", std::make_exception_ptr(TarnwickError::httpError(400)), 400, true, true },
        { "httpError 503", std::make_exception_ptr(TarnwickError::httpError(503)), 503, false, false },
        { "httpError 401", std::make_exception_ptr(TarnwickError::httpError(401)), 401, false, true },
        { "retryable without status", std::make_exception_ptr(TarnwickError::retryableFailure(QStringLiteral("x"))),
            std::nullopt, false, false },
        { "authFailure", std::make_exception_ptr(TarnwickError::authFailure(QStringLiteral("Unauthorized"))),
            std::nullopt, false, true },
        { "invalidSession", std::make_exception_ptr(TarnwickError::invalidSession(QStringLiteral("gone"))),
            std::nullopt, true, false },
        { "networkFailure", std::make_exception_ptr(TarnwickError::networkFailure(QStringLiteral("down"))),
            std::nullopt, false, false },
        { "upload httpError 400", std::make_exception_ptr(DropboxUploadError::httpError(400)), 400, true, false },
        { "user-info status 503", std::make_exception_ptr(plainError(QStringLiteral("x"), { { "httpStatus", 503 } })),
            503, false, false },
        { "user-info status as text",
            std::make_exception_ptr(plainError(QStringLiteral("x"), { { "httpStatus", "503" } })), std::nullopt, false,
            false },
        { "user-info status 400", std::make_exception_ptr(plainError(QStringLiteral("x"), { { "httpStatus", 400 } })),
            400, true, false },
        { "user-info status 401 only",
            std::make_exception_ptr(plainError(QStringLiteral("x"), { { "httpStatus", 401 } })), 401, false, false },
        // "error 4" is the Dropbox client's authentication kind, and the texts of HTTP 4xx errors hold it too.
        { "HTTP error 404 text", std::make_exception_ptr(HTTPStatusError(404)), 404, true, true },
        { "the word unauthorized", std::make_exception_ptr(plainError(QStringLiteral("Request UnAuthorized"))),
            std::nullopt, true, true },
        { "client authentication kind",
            std::make_exception_ptr(DropboxClientError::fromAnswer(QStringLiteral("files/list_folder"), 401,
                R"({"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}})")),
            401, true, true },
        { "client route error",
            std::make_exception_ptr(DropboxClientError::fromAnswer(QStringLiteral("files/get_metadata"), 409,
                R"({"error_summary": "path/not_found/..", "error": {".tag": "path"}})")),
            409, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(classifier.httpStatus(error), c.status);
            EXPECT_EQ(classifier.isPermanentFailure(error), c.permanent);
            EXPECT_EQ(classifier.isAuthFailure(error), c.authentication);
            EXPECT_FALSE(classifier.message(error).isEmpty());
        }
    }
}

TEST(DropboxClientError, AnswersAreReadAsDropboxWritesThem)
{
    const DropboxClientError route = DropboxClientError::fromAnswer(QStringLiteral("files/get_metadata"), 409,
        R"({"error_summary": "path/not_found/...", "error": {".tag": "path", "path": {".tag": "not_found"}}})");
    EXPECT_EQ(route.kind(), DropboxClientError::Kind::route);
    EXPECT_EQ(route.errorSummary(), QStringLiteral("path/not_found/..."));
    EXPECT_TRUE(route.detail().contains(QStringLiteral("not_found")));
    EXPECT_EQ(route.description(), QStringLiteral("Dropbox could not do files/get_metadata: path/not_found"));
    EXPECT_FALSE(route.isUnusableSession());

    const DropboxClientError limited = DropboxClientError::fromAnswer(QStringLiteral("files/upload"), 429,
        R"({"error_summary": "too_many_requests/", "error": {"reason": {".tag": "too_many_requests"}}})", 3.0);
    EXPECT_TRUE(limited.isRateLimited());
    EXPECT_EQ(limited.retryAfter(), 3.0);
    EXPECT_EQ(limited.userInfo().value(QStringLiteral("httpStatus")).toInt(), 429);

    const DropboxClientError badInput = DropboxClientError::fromAnswer(QStringLiteral("files/upload"), 400,
        "Error in call to API function \"files/upload\": HTTP header \"Dropbox-API-Arg\": could not decode input");
    EXPECT_EQ(badInput.kind(), DropboxClientError::Kind::badInput);
    EXPECT_TRUE(badInput.description().contains(QStringLiteral("could not decode input")));

    for (const char* summary : { "not_found/..", "lookup_failed/not_found/..", "lookup_failed/closed/",
             "concurrent_session_missing_data/", "closed/" }) {
        SCOPED_TRACE(summary);
        const QByteArray body = QByteArrayLiteral("{\"error_summary\": \"") + summary + "\"}";
        EXPECT_TRUE(DropboxClientError::fromAnswer(QStringLiteral("files/upload_session/finish"), 409, body)
                        .isUnusableSession());
    }
    EXPECT_FALSE(DropboxClientError::fromAnswer(
        QStringLiteral("files/upload_session/finish"), 409, R"({"error_summary": "path/conflict/file/.."})")
                     .isUnusableSession());

    const DropboxClientError transport = DropboxClientError::transport(QStringLiteral("files/upload"),
        NetworkRequestError(NetworkRequestError::cannotConnectToHost, QStringLiteral("refused")));
    EXPECT_EQ(transport.kind(), DropboxClientError::Kind::client);
    EXPECT_FALSE(transport.status().has_value());
    EXPECT_TRUE(transport.underlying());
}

TEST(DropboxClientArguments, AreHeaderSafeJson)
{
    const QJsonObject arguments { { QStringLiteral("path"), QStringLiteral("/Grüße/日本/\U0001F600\x7F.txt") } };
    const QByteArray safe = DropboxClient::headerSafe(arguments);
    for (const char byte : safe)
        EXPECT_LE(static_cast<unsigned char>(byte), 0x7E);
    EXPECT_TRUE(safe.contains("\\u00fc"));
    EXPECT_TRUE(safe.contains("\\ud83d\\ude00"));
    EXPECT_TRUE(safe.contains("\\u007f"));
    EXPECT_EQ(QJsonDocument::fromJson(safe).object(), arguments);
}

TEST(DropboxRetryPolicy, DoublesFromTheSettingsUpToEightSeconds)
{
    TempEnvironment environment;
    const DropboxRetryPolicy policy;
    FixedRandomSource draws({ 0.0 });
    EXPECT_EQ(policy.delay(0), 0.5);
    EXPECT_EQ(policy.delay(1), 1.0);
    EXPECT_EQ(policy.delay(4), 8.0);
    {
        FixedRandomSource top({ 0.9999999999999999 });
        EXPECT_NEAR(policy.delay(1), 1.2, 1e-9); // a draw of 0.5 is cut to the 20 % stretch
        EXPECT_EQ(policy.delay(4), 8.0);
    }
    EXPECT_TRUE(policy.shouldRetry(std::runtime_error("any"), 6));
    EXPECT_FALSE(policy.shouldRetry(std::runtime_error("any"), 7));
    BackupConstants::sharedDefaults().setValue(QStringLiteral("app.maxUploadRetries"), 2);
    BackupConstants::sharedDefaults().setValue(QStringLiteral("app.uploadBaseRetryDelay"), 0.25);
    EXPECT_FALSE(policy.shouldRetry(std::runtime_error("any"), 3));
    EXPECT_EQ(policy.delay(0), 0.25);
}

TEST(DropboxIgnore, MarksAnExistingItemAndReportsAMissingOne)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("skip-me.txt"));
    writeFile(file, "x");
    char probe[8];
    if (::setxattr(QFile::encodeName(file).constData(), "user.tarnwick.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes";
    EXPECT_TRUE(DropboxIgnore::markIgnored(file));
    const ssize_t length
        = ::getxattr(QFile::encodeName(file).constData(), "user.com.dropbox.ignored", probe, sizeof probe);
    ASSERT_EQ(length, 1);
    EXPECT_EQ(probe[0], '1');
    EXPECT_TRUE(DropboxIgnore::markIgnored(QUrl::fromLocalFile(folder.path())));

    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(DropboxIgnore::markIgnored(missing));
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[WARN] [DropboxIgnore] xattr user.com.dropbox.ignored failed for ") + missing));
}

TEST(DropboxRegistration, TheDriverIsBuiltOverTheDropboxSignInOnly)
{
    AuthManager authManager;
    StorageDriverManager drivers(authManager);
    DropboxAuthProvider::Options options;
    options.keychain = &testKeychain();
    options.restoreOnCreation = false;
    const auto registered
        = registerDropboxProvider(authManager, drivers, std::make_shared<DropboxAuthProvider>(options));
    EXPECT_EQ(authManager.authProvider(StorageProviderIdentifier::dropbox), registered);
    const auto driver
        = std::dynamic_pointer_cast<DropboxDriver>(runTask(drivers.driver(StorageProviderIdentifier::dropbox)));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->authProvider(), registered);
    EXPECT_EQ(runTask(drivers.driver(StorageProviderIdentifier::dropbox)), driver);

    AuthManager otherManager;
    StorageDriverManager otherDrivers(otherManager);
    registerDropboxProvider(otherManager, otherDrivers, std::make_shared<DropboxAuthProvider>(options));
    otherManager.registerProvider(std::make_shared<UnavailableAuthProvider>(StorageProviderIdentifier::dropbox),
        StorageProviderIdentifier::dropbox);
    std::optional<Error> failed;
    try {
        runTask(otherDrivers.driver(StorageProviderIdentifier::dropbox));
    } catch (const Error& error) {
        failed = error;
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 400);
    EXPECT_EQ(failed->description(), QStringLiteral("Invalid auth provider type for Dropbox"));
}

} // namespace
} // namespace tarnwick::test
