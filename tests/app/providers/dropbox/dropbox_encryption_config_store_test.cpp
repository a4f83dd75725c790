// The encryption configuration document on Dropbox: "/.tarnwick/encryption_config.json", replaced by every upload,
// against the fake cloud.

#include "dropbox_test_support.h"

#include "app/encryption/encryption_config_service.h"
#include "app/providers/dropbox/dropbox_encryption_config_store.h"
#include "app/providers/dropbox/dropbox_registration.h"
#include "app/services/errors/network_request_error.h"
#include "core/decoding_error.h"
#include "tests/support/run_task.h"
#include "tests/support/sample_encryption_config.h"

#include <QJsonDocument>

namespace tarnwick::test {
namespace {

class DropboxEncryptionConfig : public DropboxCloudTest {
public:
    DropboxEncryptionConfig()
    {
        service.setStore(StorageProviderIdentifier::dropbox, std::make_shared<DropboxEncryptionConfigStore>());
    }

    void upload(const EncryptionConfig& config) { runTask(service.uploadConfigToDropbox(config, token)); }
    EncryptionConfig fetch() { return runTask(service.fetchConfigFromDropbox(token)); }

    EncryptionConfigService service;
    QString token = issueToken();
};

std::optional<Error> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(DropboxEncryptionConfig, AnUploadReplacesTheOneDocumentThatAFetchReads)
{
    upload(sampleEncryptionConfig(QStringLiteral("first")));
    upload(sampleEncryptionConfig(QStringLiteral("second")));
    EXPECT_EQ(fetch(), sampleEncryptionConfig(QStringLiteral("second")));
    // Pretty-printed, at the fixed path, with no folder made beforehand.
    const QByteArray stored = storedContent(DropboxEncryptionConfigStore::configPath);
    EXPECT_EQ(stored, sampleEncryptionConfig(QStringLiteral("second")).encoded());
    EXPECT_TRUE(stored.contains('\n'));
    EXPECT_EQ(requests(QStringLiteral("dropbox.files.create_folder_v2")), 0);
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("[EncryptionConfigService] Config uploaded successfully to Dropbox")));
    EXPECT_EQ(DropboxEncryptionConfigStore::uploadArguments().keys(), QStringList({ "mode", "path" }));
    EXPECT_EQ(DropboxEncryptionConfigStore::downloadArguments().keys(), QStringList({ "path" }));
}

TEST_F(DropboxEncryptionConfig, TheDropboxRegistrationInstallsTheStoreInTheSharedService)
{
    registerDropboxProvider();
    runTask(EncryptionConfigService::shared().uploadConfigToDropbox(
        sampleEncryptionConfig(QStringLiteral("shared")), token));
    EXPECT_EQ(runTask(EncryptionConfigService::shared().fetchConfigFromDropbox(token)),
        sampleEncryptionConfig(QStringLiteral("shared")));
}

TEST_F(DropboxEncryptionConfig, StatusesBecomeTheirCodes)
{
    struct Case {
        const char* name;
        QString path;
        int status;
        bool fetching;
        int code;
        QString text;
    };
    const std::vector<Case> cases {
        { "upload 404", QStringLiteral("/2/files/upload"), 404, false, 400,
            QStringLiteral("Failed to upload config to Dropbox (HTTP 404)") },
        { "upload 401", QStringLiteral("/2/files/upload"), 401, false, 401,
            QStringLiteral("Failed to upload config to Dropbox (HTTP 401)") },
        { "upload 503", QStringLiteral("/2/files/upload"), 503, false, 400,
            QStringLiteral("Failed to upload config to Dropbox (HTTP 503)") },
        { "fetch 404", QStringLiteral("/2/files/download"), 404, true, 404,
            QStringLiteral("Failed to download config from Dropbox (HTTP 404)") },
        { "fetch 401", QStringLiteral("/2/files/download"), 401, true, 401,
            QStringLiteral("Failed to download config from Dropbox (HTTP 401)") },
        { "fetch 409", QStringLiteral("/2/files/download"), 409, true, 400,
            QStringLiteral("Failed to download config from Dropbox (HTTP 409)") },
    };
    upload(sampleEncryptionConfig(QStringLiteral("kept")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failNext(c.path, c.status);
        const std::optional<Error> failed = failureOf([&] {
            if (c.fetching)
                fetch();
            else
                upload(sampleEncryptionConfig(QStringLiteral("refused")));
        });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->domain(), QStringLiteral("Tarnwick"));
        EXPECT_EQ(failed->code(), c.code);
        EXPECT_EQ(failed->description(), c.text);
    }
    EXPECT_EQ(fetch(), sampleEncryptionConfig(QStringLiteral("kept")));
}

TEST_F(DropboxEncryptionConfig, ADocumentNeverStoredIsNotFound)
{
    const std::optional<Error> failed = failureOf([&] { fetch(); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 400); // Dropbox answers a missing path with 409
    EXPECT_EQ(failed->description(), QStringLiteral("Failed to download config from Dropbox (HTTP 409)"));
}

TEST_F(DropboxEncryptionConfig, AnUploadThatGotNoAnswerFailsWithTheTransportError)
{
    const QString uploaded = QStringLiteral("[EncryptionConfigService] Config uploaded successfully to Dropbox");
    const qsizetype loggedBefore = loggedText().count(uploaded);
    dropNext(QStringLiteral("/2/files/upload"), -1);
    bool transportFailure = false;
    try {
        upload(sampleEncryptionConfig(QStringLiteral("lost")));
    } catch (const NetworkRequestError&) {
        transportFailure = true;
    } catch (...) {
        ADD_FAILURE() << describeCurrentException().toStdString();
    }
    EXPECT_TRUE(transportFailure);
    EXPECT_EQ(loggedText().count(uploaded), loggedBefore);
}

TEST_F(DropboxEncryptionConfig, AStoredFileThatIsNoDocumentIsReportedAsCorrupted)
{
    seed({ QJsonObject { { QStringLiteral("name"), QStringLiteral(".tarnwick") }, { QStringLiteral("folder"), true },
        { QStringLiteral("children"),
            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("encryption_config.json") },
                { QStringLiteral("content"), QStringLiteral("{\"version\": 1}") } } } } } });
    std::optional<Error> failed;
    try {
        fetch();
    } catch (const Error& error) {
        failed = error;
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 400);
    EXPECT_EQ(failed->description(), QStringLiteral("Config file corrupted or invalid format"));
    bool decodingUnderneath = false;
    try {
        std::rethrow_exception(failed->underlying());
    } catch (const DecodingError&) {
        decodingUnderneath = true;
    } catch (...) {
    }
    EXPECT_TRUE(decodingUnderneath);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[ERROR] [EncryptionConfigService] JSON Decoding failed: ")));
}

} // namespace
} // namespace tarnwick::test
