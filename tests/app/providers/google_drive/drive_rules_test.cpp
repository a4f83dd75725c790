// The rules of the Drive provider that need no server: query literals, value readers, the folder-creation request,
// the error classifier, the retry schedule, the encryption marker and the scope checks.

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_query.h"
#include "app/providers/google_drive/drive_request_builder.h"
#include "app/providers/google_drive/drive_scope_manager.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_values.h"
#include "app/providers/google_drive/google_drive_error_classifier.h"
#include "app/providers/google_drive/google_drive_metadata_handler.h"
#include "app/providers/google_drive/google_drive_retry_policy.h"
#include "app/services/backup_constants.h"
#include "core/platform/endpoints.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/token_refresh_helper.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Checks the Drive provider's server-free rules directly: query literal quoting, the number and
// time readers, the folder-creation request, error texts and classification, the retry delay
// schedule and its settings, the encryption marker in metadata, and the scope checks with their
// one-time migration. Most tests feed a table of cases through a single function and use
// SCOPED_TRACE so a failure names its case. Tests that change shared state (endpoints, shared
// defaults, standard preferences) undo their changes at the end so later tests see the defaults.
TEST(DriveQuery, EscapesBackslashesBeforeApostrophes)
{
    struct Case {
        QString text;
        QString literal;
    };
    // Backslashes are doubled before apostrophes are escaped. For a\'b, doubling gives a\\'b, then
    // the apostrophe becomes \', giving a\\\'b in quotes. In the other order the apostrophe's
    // escape would itself be doubled, leaving the apostrophe bare.
    const std::vector<Case> cases {
        { QStringLiteral("Bob's"), QStringLiteral("'Bob\\'s'") },
        { QStringLiteral("C:\\dir"), QStringLiteral("'C:\\\\dir'") },
        { QStringLiteral("a\\'b"), QStringLiteral("'a\\\\\\'b'") },
        { QStringLiteral("plain"), QStringLiteral("'plain'") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(DriveQuery::literal(c.text), c.literal);
    }
    // Parent ids go through the same quoting.
    EXPECT_EQ(DriveQuery::inParents(QStringLiteral("id'1")), QStringLiteral("'id\\'1' in parents"));
    EXPECT_EQ(DriveQuery::folderNamed(QStringLiteral("Bob's")),
        QStringLiteral("mimeType = 'application/vnd.google-apps.folder' and name = 'Bob\\'s' and trashed = false"));
}

TEST(DriveValues, ReadsSizesFromNumbersAndDecimalTexts)
{
    struct Case {
        QJsonValue value;
        std::optional<qint64> size;
    };
    // JSON numbers are truncated, so 12.9 gives 12. Text must be an optional sign followed by
    // digits that fit in 64 bits, so empty text, a bare sign, a trailing letter and the 20-digit
    // value give nothing, as do null and booleans.
    const std::vector<Case> cases {
        { QJsonValue(2048), 2048 },
        { QJsonValue(QStringLiteral("2048")), 2048 },
        { QJsonValue(QStringLiteral("+12")), 12 },
        { QJsonValue(QStringLiteral("-3")), -3 },
        { QJsonValue(12.9), 12 },
        { QJsonValue(QStringLiteral("12a")), std::nullopt },
        { QJsonValue(QStringLiteral("")), std::nullopt },
        { QJsonValue(QStringLiteral("+")), std::nullopt },
        { QJsonValue(QStringLiteral("99999999999999999999")), std::nullopt },
        { QJsonValue(), std::nullopt },
        { QJsonValue(true), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray { c.value }).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(DriveValues::int64(c.value), c.size);
    }
}

TEST(DriveValues, NormalisesDriveTimes)
{
    struct Case {
        std::optional<QString> text;
        std::optional<QString> normal;
    };
    // A fraction is padded to milliseconds, so .5 becomes .500. A time with an offset comes back
    // in UTC without its fraction, and a space separator or +0200 offset is accepted. Text that
    // does not parse, such as February 30, is returned trimmed but unchanged. Blank or absent
    // input gives nothing.
    const std::vector<Case> cases {
        { QStringLiteral("2024-03-01T10:15:30.5Z"), QStringLiteral("2024-03-01T10:15:30.500Z") },
        { QStringLiteral("2024-03-01T10:15:30.123Z"), QStringLiteral("2024-03-01T10:15:30.123Z") },
        { QStringLiteral("2024-03-01T10:15:30Z"), QStringLiteral("2024-03-01T10:15:30Z") },
        { QStringLiteral("2024-03-01T12:15:30+02:00"), QStringLiteral("2024-03-01T10:15:30Z") },
        { QStringLiteral("2024-03-01 10:15:30+0200"), QStringLiteral("2024-03-01T08:15:30Z") },
        { QStringLiteral("2024-03-01T10:15:30.123+0100"), QStringLiteral("2024-03-01T09:15:30Z") },
        { QStringLiteral("  yesterday \n"), QStringLiteral("yesterday") },
        { QStringLiteral("2024-02-30T10:15:30Z"), QStringLiteral("2024-02-30T10:15:30Z") },
        { QStringLiteral("   "), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("(absent)")).toStdString());
        EXPECT_EQ(DriveValues::normalizedTimestamp(c.text), c.normal);
    }
    // parseDriveDate keeps milliseconds and requires a time part, so a bare date gives nothing.
    EXPECT_EQ(DriveValues::parseDriveDate(QStringLiteral("2024-03-01T10:15:30.250Z")),
        QDateTime(QDate(2024, 3, 1), QTime(10, 15, 30, 250), Qt::UTC));
    EXPECT_EQ(DriveValues::parseDriveDate(QStringLiteral("2024-03-01T10:15:30Z")),
        QDateTime(QDate(2024, 3, 1), QTime(10, 15, 30), Qt::UTC));
    EXPECT_EQ(DriveValues::parseDriveDate(QStringLiteral("2024-03-01")), std::nullopt);
}

TEST(DriveRequestBuilder, OnlyTheBackupRootCreatedInAppDataCarriesTheRootMarker)
{
    // Pins the default endpoints for the URL checks; the last line of the test clears the
    // override.
    Endpoints::setSharedForTesting(Endpoints::defaults());
    struct Case {
        const char* name;
        QString folderName;
        std::optional<QString> parent;
        bool marked;
    };
    // The marker appears only when the name equals the root name and the parent equals the app
    // data id. With no parent, the body has neither parents nor the marker.
    const std::vector<Case> cases {
        { "root in app data", QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"), true },
        { "root name elsewhere", QStringLiteral("TarnwickBackup"), QStringLiteral("parent-id"), false },
        { "other name in app data", QStringLiteral("Photos"), QStringLiteral("appDataFolder"), false },
        { "no parent", QStringLiteral("TarnwickBackup"), std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DriveRequest request = DriveRequestBuilder::createFolderRequest(c.folderName, c.parent,
            QStringLiteral("appDataFolder"), QStringLiteral("TarnwickBackup"), QStringLiteral("token"));
        EXPECT_EQ(request.method(), "POST");
        EXPECT_EQ(request.url().path(), QStringLiteral("/drive/v3/files"));
        EXPECT_EQ(request.url().query(), QStringLiteral("supportsAllDrives=true"));
        EXPECT_EQ(request.rawHeader("Content-Type"), "application/json; charset=UTF-8");
        EXPECT_EQ(request.transferTimeout(), std::chrono::milliseconds(60000));
        const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
        EXPECT_EQ(body.value(QStringLiteral("name")).toString(), c.folderName);
        EXPECT_EQ(
            body.value(QStringLiteral("mimeType")).toString(), QStringLiteral("application/vnd.google-apps.folder"));
        EXPECT_EQ(body.contains(QStringLiteral("parents")), c.parent.has_value());
        EXPECT_EQ(body.contains(QStringLiteral("appProperties")), c.marked);
        if (c.marked) {
            EXPECT_EQ(body.value(QStringLiteral("appProperties")).toObject(),
                (QJsonObject { { QStringLiteral("tarnwick_root"), QStringLiteral("1") } }));
        }
    }
    Endpoints::setSharedForTesting(std::nullopt);
}

TEST(DriveAPIError, ShowsItsTextsAndReadsAsUnauthorizedOnlyFor401)
{
    EXPECT_EQ(DriveAPIError::httpError(401).description(),
        QStringLiteral("Google Drive authorization expired. Sign in again."));
    EXPECT_EQ(DriveAPIError::httpError(403).description(), QStringLiteral("Google Drive permission denied."));
    EXPECT_EQ(DriveAPIError::httpError(500).description(), QStringLiteral("Google Drive request failed (HTTP 500)."));
    // forStatus reads a 403 with an empty JSON body as insufficientScope.
    EXPECT_EQ(DriveAPIError::forStatus(403, "{}").errorCase(), DriveAPIError::Case::insufficientScope);
    EXPECT_TRUE(DriveAPIError::httpError(401).userInfo().isEmpty());
    // The refresh helper treats a DriveAPIError as unauthorized only for 401.
    EXPECT_TRUE(TokenRefreshHelper::isUnauthorized(std::make_exception_ptr(DriveAPIError::httpError(401))));
    EXPECT_FALSE(TokenRefreshHelper::isUnauthorized(std::make_exception_ptr(DriveAPIError::httpError(404))));
}

TEST(GoogleDriveErrorClassifier, ReadsPermanenceAuthenticationAndStatus)
{
    const GoogleDriveErrorClassifier classifier;
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool permanent;
        bool auth;
        std::optional<int> status;
    };
    const auto ptr = [](auto error) { return std::make_exception_ptr(error); };
    // Over HTTP, 409 and 404 are permanent while 408, 429 and 503 are not. 401 is an auth failure
    // but permanent only when built as permanentFailure. DriveAPIError reports no status even for
    // 404. DriveUploadError forbidden is neither permanent nor an auth failure.
    const std::vector<Case> cases {
        { "http 409", ptr(TarnwickError::httpError(409)), true, false, 409 },
        { "http 408", ptr(TarnwickError::httpError(408)), false, false, 408 },
        { "http 429", ptr(TarnwickError::httpError(429)), false, false, 429 },
        { "http 503", ptr(TarnwickError::httpError(503)), false, false, 503 },
        { "http 401", ptr(TarnwickError::httpError(401)), false, true, 401 },
        { "retryable 404", ptr(TarnwickError::retryableFailure(QStringLiteral("x"), 404)), false, false, 404 },
        { "permanent, no status", ptr(TarnwickError::permanentFailure(QStringLiteral("x"))), true, false,
            std::nullopt },
        { "permanent 401", ptr(TarnwickError::permanentFailure(QStringLiteral("x"), 401)), true, true, 401 },
        { "invalid session", ptr(TarnwickError::invalidSession(QStringLiteral("x"))), false, false, std::nullopt },
        { "unexpected response", ptr(TarnwickError::unexpectedResponse(QStringLiteral("x"))), false, false,
            std::nullopt },
        { "auth failure", ptr(TarnwickError::authFailure(QStringLiteral("x"))), false, true, std::nullopt },
        { "quota", ptr(TarnwickError::quotaExceeded()), true, false, std::nullopt },
        { "upload http 404", ptr(DriveUploadError::httpError(404)), true, false, 404 },
        { "upload quota", ptr(DriveUploadError::quotaExceeded()), true, false, std::nullopt },
        { "upload unauthorized", ptr(DriveUploadError::unauthorized()), false, true, std::nullopt },
        { "upload forbidden", ptr(DriveUploadError::forbidden()), false, false, std::nullopt },
        { "httpStatus 404", ptr(HTTPStatusError(404)), true, false, 404 },
        { "httpStatus 401", ptr(HTTPStatusError(401)), false, true, 401 },
        { "no status", ptr(Error(QStringLiteral("X"), 1, QStringLiteral("x"))), false, false, std::nullopt },
        { "drive api 404", ptr(DriveAPIError::httpError(404)), false, false, std::nullopt },
        { "drive api 401", ptr(DriveAPIError::httpError(401)), false, true, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(classifier.isPermanentFailure(error), c.permanent);
            EXPECT_EQ(classifier.isAuthFailure(error), c.auth);
            EXPECT_EQ(classifier.httpStatus(error), c.status);
            // The classifier's message must match describeException on the same error.
            EXPECT_EQ(classifier.message(error), describeException(c.error));
        }
    }
}

TEST(GoogleDriveRetryPolicy, DoublesToEightSecondsAndStopsAtTheRetrySetting)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    const GoogleDriveRetryPolicy policy;
    const Error error(QStringLiteral("X"), 1, QStringLiteral("x"));
    {
        test::FixedRandomSource random({ 0.0 }); // a jitter of 0: no stretch
        // Delays start at 1 for attempt 1 and double each attempt, so attempt 3 gives 4. Attempt 5
        // would be 16 and is capped at 8.
        EXPECT_DOUBLE_EQ(policy.delay(1), 1.0);
        EXPECT_DOUBLE_EQ(policy.delay(3), 4.0);
        EXPECT_DOUBLE_EQ(policy.delay(5), 8.0);
    }
    {
        test::FixedRandomSource random({ 0.999 }); // a jitter near 0.5: stretched by the 20 % at most
        // 4 stretched by 20 % is 4.8. The cap is applied after the stretch, since 16 capped to 8
        // and then stretched would give 9.6, not 8.
        EXPECT_NEAR(policy.delay(3), 4.8, 1e-9);
        EXPECT_DOUBLE_EQ(policy.delay(5), 8.0);
    }
    // Under the default limit, attempt 6 may retry and attempt 7 may not.
    EXPECT_TRUE(policy.shouldRetry(error, 6));
    EXPECT_FALSE(policy.shouldRetry(error, 7));

    defaults.setValue(QStringLiteral("app.uploadBaseRetryDelay"), 10.0);
    defaults.setValue(QStringLiteral("app.maxUploadRetries"), 0);
    // With a base of 10, attempt 0 returns the base itself, while attempt 1 is already over the
    // cap and gives 8.
    EXPECT_DOUBLE_EQ(policy.delay(0), 10.0);
    EXPECT_DOUBLE_EQ(policy.delay(1), 8.0);
    // A limit of 0 stops retries from attempt 1. A non-numeric limit falls back to the default, so
    // attempt 6 retries again.
    EXPECT_FALSE(policy.shouldRetry(error, 1));
    defaults.setValue(QStringLiteral("app.maxUploadRetries"), QStringLiteral("many"));
    EXPECT_TRUE(policy.shouldRetry(error, 6));
    defaults.remove(QStringLiteral("app.uploadBaseRetryDelay"));
    defaults.remove(QStringLiteral("app.maxUploadRetries"));
}

TEST(GoogleDriveMetadataHandler, ReadsAndWritesTheEncryptionMarker)
{
    const auto resource = [](const char* json) { return QJsonDocument::fromJson(json).object().toVariantMap(); };
    struct Case {
        const char* json;
        std::optional<bool> encrypted;
        bool generic;
    };
    // The marker is read only from a dictionary appProperties. The exact text true gives true, any
    // other text (including TRUE and empty) gives false, and an absent key gives nothing.
    // octet-stream counts as generic; text/plain and a missing type don't.
    const std::vector<Case> cases {
        { "{}", std::nullopt, false },
        { R"({"mimeType": "application/octet-stream"})", std::nullopt, true },
        { R"({"appProperties": {"other": "1"}})", std::nullopt, false },
        { R"({"appProperties": {"tarnwick_is_encrypted": "true"}})", true, false },
        { R"({"appProperties": {"tarnwick_is_encrypted": "false"}})", false, false },
        { R"({"appProperties": {"tarnwick_is_encrypted": "TRUE"}})", false, false },
        { R"({"appProperties": {"tarnwick_is_encrypted": ""}, "mimeType": "text/plain"})", false, false },
        { R"({"appProperties": "not a dictionary"})", std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(GoogleDriveMetadataHandler::isEncryptedIn(resource(c.json)), c.encrypted);
        EXPECT_EQ(GoogleDriveMetadataHandler::isGenericMimeType(resource(c.json)), c.generic);
    }

    QVariantMap metadata = resource(R"({"name": "a", "appProperties": {"other": "kept"}})");
    // Setting the flag adds the key inside the existing appProperties and keeps the other keys and
    // top-level fields.
    GoogleDriveMetadataHandler::setEncryptedFlagIn(true, metadata);
    EXPECT_EQ(metadata.value(QStringLiteral("appProperties")).toMap(),
        (QVariantMap { { QStringLiteral("other"), QStringLiteral("kept") },
            { QStringLiteral("tarnwick_is_encrypted"), QStringLiteral("true") } }));
    GoogleDriveMetadataHandler::setEncryptedFlagIn(false, metadata);
    EXPECT_EQ(GoogleDriveMetadataHandler::isEncryptedIn(metadata), false);
    EXPECT_EQ(metadata.value(QStringLiteral("name")).toString(), QStringLiteral("a"));
}

TEST(DriveScopeManager, RequiresBothDriveScopesAndNamesTheMissingOnesInOrder)
{
    const DriveScopeManager& scopes = DriveScopeManager::shared();
    const QString appData = DriveScopeManager::driveAppDataScope;
    const QString files = DriveScopeManager::driveFileScope;
    // App data comes before the file scope, and missing scopes are reported in that order whatever
    // order the granted set has.
    EXPECT_EQ(scopes.baseScopes(), (QStringList { appData, files }));
    struct Case {
        QSet<QString> granted;
        QStringList missing;
    };
    const std::vector<Case> cases {
        { {}, { appData, files } },
        { { appData }, { files } },
        { { files }, { appData } },
        { { appData, files }, {} },
        { { appData, files, QStringLiteral("openid") }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing.join(u' ').toStdString());
        try {
            // Returns normally when both scopes are granted, even alongside extras; otherwise it
            // throws DriveScopeError naming what is missing.
            scopes.validateGrantedScopes(c.granted);
            EXPECT_TRUE(c.missing.isEmpty());
        } catch (const DriveScopeError& error) {
            EXPECT_EQ(error.missing(), c.missing);
            EXPECT_EQ(error.description(),
                QStringLiteral("Missing required permissions: ") + c.missing.join(QStringLiteral(", ")));
        }
    }
}

TEST(DriveScopeManager, CarriesTheRequestedScopesOverFromTheStandardPreferencesOnce)
{
    SharedDefaults& shared = BackupConstants::sharedDefaults();
    SharedDefaults& standard = SharedDefaults::standard();
    const QString key = DriveScopeManager::userDefaultsKey;
    const QString flag = DriveScopeManager::migratedFlagKey();
    struct Case {
        const char* name;
        QStringList standardList;
        std::optional<bool> flagBefore;
        QStringList sharedBefore;
        QStringList expected;
    };
    const QStringList extra { QStringLiteral("https://www.googleapis.com/auth/drive.readonly") };
    // The first read copies the standard list into the shared defaults and sets the flag, even
    // when the list is empty. When the flag is already set, whatever the shared defaults hold is
    // kept.
    const std::vector<Case> cases {
        { "copied once", extra, std::nullopt, {}, extra },
        { "empty list: flag set, nothing copied", {}, std::nullopt, {}, {} },
        { "flag already set", extra, true, { QStringLiteral("kept") }, { QStringLiteral("kept") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither the key nor the flag in the shared defaults.
        shared.remove(key);
        shared.remove(flag);
        standard.setValue(key, c.standardList);
        if (c.flagBefore)
            shared.setValue(flag, *c.flagBefore);
        if (!c.sharedBefore.isEmpty())
            shared.setValue(key, c.sharedBefore);
        EXPECT_EQ(DriveScopeManager::shared().requestedScopes(), c.expected);
        EXPECT_TRUE(shared.boolValue(flag));
        // A later change of the standard list is never copied.
        standard.setValue(key, QStringList { QStringLiteral("later") });
        EXPECT_EQ(DriveScopeManager::shared().requestedScopes(), c.expected);
    }
    // Removes both keys from the shared defaults and the key from the standard preferences, so
    // later tests start without a migration state.
    shared.remove(key);
    shared.remove(flag);
    standard.remove(key);
}

} // namespace
} // namespace tarnwick
