// The encryption configuration document in the Drive application data folder, against the fake cloud: the store
// itself, turning encryption on through it, and recovering on a second computer.

#include "google_drive_test_support.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_service.h"
#include "app/encryption/encryption_config_service.h"
#include "app/encryption/encryption_setup.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/lifecycle_error.h"
#include "app/providers/google_drive/google_drive_encryption_config_store.h"
#include "app/providers/google_drive/google_drive_registration.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/decoding_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/run_task.h"
#include "tests/support/sample_encryption_config.h"
#include "tests/support/temp_environment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <variant>

namespace tarnwick::test {
namespace {

// Every copy of the configuration in the application data folder is stored and looked up under
// this one name.
const QString configName = QStringLiteral("encryption_config.json");
const QString keychainService = QStringLiteral("com.quorvane.Tarnwick.encryption");
const QString uploadedLine
    = QStringLiteral("[INFO] [EncryptionConfigService] Config uploaded successfully to appDataFolder");

// Builds one item in the shape the fake cloud's seeding call takes. The configuration bytes go in
// as UTF-8 text. `createdTime` is what decides which copy counts as newest. `trashed` defaults to
// false, so a seeded copy is live unless a caller says otherwise.
QJsonObject seededDocument(const QByteArray& content, const QString& createdTime, bool trashed = false)
{
    return { { QStringLiteral("name"), configName }, { QStringLiteral("mimeType"), QStringLiteral("application/json") },
        { QStringLiteral("content"), QString::fromUtf8(content) }, { QStringLiteral("createdTime"), createdTime },
        { QStringLiteral("trashed"), trashed } };
}

// How a call ended: fine, an error of the "Tarnwick" domain (code and text), or a transport failure.
struct Outcome {
    // `other` covers errors of any domain except "Tarnwick". For those, the domain is put in front
    // of the description so that a mismatch shows where the error came from.
    enum class Kind { success, tarnwick, transport, other };
    Kind kind = Kind::success;
    int code = 0;
    QString description;

    static Outcome tarnwick(int code, const QString& description) { return { Kind::tarnwick, code, description }; }
    static Outcome transport() { return { Kind::transport, 0, {} }; }
    // The defaulted comparison checks kind, code and description together. A default-constructed
    // Outcome is therefore the success value that tests compare against.
    bool operator==(const Outcome&) const = default;
};

// Google Test calls this to print an Outcome when an expectation fails. The kind is printed as its
// enum number.
void PrintTo(const Outcome& outcome, std::ostream* os)
{
    *os << "kind " << static_cast<int>(outcome.kind) << ", code " << outcome.code << ", "
        << outcome.description.toStdString();
}

// Runs the call and sorts how it ended into an Outcome. NetworkRequestError is caught ahead of the
// general Error handler. Any failure with no HTTP answer therefore becomes `transport` and is
// never looked at by domain.
Outcome outcomeOf(const std::function<void()>& call)
{
    try {
        call();
        return {};
    } catch (const NetworkRequestError&) {
        return Outcome::transport();
    } catch (const Error& error) {
        if (error.domain() == u"Tarnwick")
            return Outcome::tarnwick(error.code(), error.description());
        // A domain other than "Tarnwick" keeps its code. Its description becomes "domain: text".
        return { Outcome::Kind::other, error.code(), error.domain() + u": " + error.description() };
    }
}

class DriveEncryptionConfigTest : public DriveCloudTest {
protected:
    // Each test gets its own in-memory keyring in place of the base fixture's. The active storage
    // provider is pinned to Google Drive, so the services pick the Drive copy. The Drive store is
    // registered with this fixture's config service.
    DriveEncryptionConfigTest()
        : token(driveToken())
    {
        KeychainStore::setSharedForTesting(&keychainStore);
        ActiveStorageProvider::setIdentifierSource(
            [] { return StorageProviderIdentifier(StorageProviderIdentifier::googleDrive); });
        configs.setStore(StorageProviderIdentifier::googleDrive, store);
    }
    // Only the identifier source is cleared here. The shared keyring is reset by the base
    // fixture's destructor.
    ~DriveEncryptionConfigTest() override { ActiveStorageProvider::setIdentifierSource({}); }

    // Asks the fake cloud's control API for the account's application data folder and returns its
    // direct children. This goes around the Drive API, so it adds nothing to the request counts.
    QJsonArray appData() const
    {
        return cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail))
            .json()
            .value(QStringLiteral("children"))
            .toArray();
    }
    // Reads a stored file's bytes through the control API, bypassing the store under test.
    QByteArray content(const QString& id) const
    {
        return cloud.control("GET", QStringLiteral("/drive/accounts/%1/files/%2/content").arg(adaEmail, id)).body;
    }
    // A dropped connection is retried by the network layer on its own, so a reset fault fires on every request.
    void addFault(const QString& kind, const QString& method, const QString& path, const QJsonObject& fields)
    {
        QJsonObject fault = fields;
        // A count of -1 keeps the fault armed for every matching request. Fault kinds other than
        // reset keep the count given in `fields`, if any.
        if (kind == u"reset")
            fault.insert(QStringLiteral("count"), -1);
        fault.insert(QStringLiteral("kind"), kind);
        fault.insert(QStringLiteral("method"), method);
        fault.insert(QStringLiteral("path"), path);
        cloud.addFault(fault);
    }
    // Checks only that the key exists, not its value. Absence means this computer has never
    // recorded an encryption choice.
    bool flagPresent() const
    {
        return BackupConstants::sharedDefaults().contains(QStringLiteral("isEncryptionEnabled"));
    }
    // The fixture's Drive token, with the access's second member left empty.
    EncryptionConfigStore::Access access() const { return { token, std::nullopt }; }

    // The shared logger keeps its file where it was first created: in the program's folders, not this test's.
    const bool loggerFirst = (AppLogger::shared(), true);
    TempEnvironment env; // this computer's preferences
    InMemoryKeychainStore keychainStore; // and its keyring
    // Issued in the constructor's initializer list, after the base fixture has reset the cloud and
    // recreated the account.
    const QString token;
    // Short enough that a stalled answer counts as timed out within a test.
    std::shared_ptr<GoogleDriveEncryptionConfigStore> store
        = std::make_shared<GoogleDriveEncryptionConfigStore>(GoogleDriveEncryptionConfigStore::Timeouts { 400, 400 });
    // The order of these members matters. `keys` holds `keychain` and `setup` holds `keys` and
    // `configs`, so each must be declared after what it uses.
    EncryptionConfigService configs;
    KeychainService keychain { keychainService };
    KeyLifecycleManager keys { keychain };
    EncryptionSetup setup { keys, configs };
};

} // namespace

TEST_F(DriveEncryptionConfigTest, EveryUploadAddsAJsonFileToTheAppDataFolderAndTheFetchReadsItBack)
{
    // The log is only ever appended to. Text past this length is what the upload wrote.
    const QString before = loggedText();
    runTask(configs.uploadConfigToDrive(sampleEncryptionConfig(QStringLiteral("first")), token));
    EXPECT_TRUE(loggedText().mid(before.size()).contains(uploadedLine));

    QJsonArray files = appData();
    ASSERT_EQ(files.size(), 1);
    const QJsonObject stored = files.at(0).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), configName);
    EXPECT_EQ(stored.value(QStringLiteral("mimeType")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(EncryptionConfig::decode(content(stored.value(QStringLiteral("id")).toString())),
        sampleEncryptionConfig(QStringLiteral("first")));
    EXPECT_EQ(runTask(configs.fetchConfigFromDrive(token)), sampleEncryptionConfig(QStringLiteral("first")));

    // A second upload keeps the first copy.
    runTask(configs.uploadConfigToDrive(sampleEncryptionConfig(QStringLiteral("second")), token));
    files = appData();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(1).toObject().value(QStringLiteral("name")).toString(), configName);
    EXPECT_EQ(requests(QStringLiteral("drive.upload.multipart.create")), 2);
}

// Expected pick: the trashed copy is newest but is skipped, and the root copy is newer still but
// lies outside the application data folder. That leaves "newer" over "older" by creation time. One
// listing and one download are enough to get there.
TEST_F(DriveEncryptionConfigTest, TheNewestCopyInTheAppDataFolderWins)
{
    // Seeded out of creation order, so the listing order alone cannot give the answer.
    seed(QStringLiteral("appDataFolder"),
        { seededDocument(
              sampleEncryptionConfig(QStringLiteral("newer")).encoded(), QStringLiteral("2024-05-02T10:00:00Z")),
            seededDocument(
                sampleEncryptionConfig(QStringLiteral("older")).encoded(), QStringLiteral("2024-05-01T10:00:00Z")),
            seededDocument(sampleEncryptionConfig(QStringLiteral("trashed")).encoded(),
                QStringLiteral("2024-05-03T10:00:00Z"), true) });
    // A file of the same name in the user's visible Drive is not the application's.
    seed(QStringLiteral("root"),
        { seededDocument(
            sampleEncryptionConfig(QStringLiteral("visible")).encoded(), QStringLiteral("2024-05-04T10:00:00Z")) });

    EXPECT_EQ(runTask(configs.fetchConfigFromDrive(token)), sampleEncryptionConfig(QStringLiteral("newer")));
    EXPECT_EQ(requests(QStringLiteral("drive.files.list")), 1);
    EXPECT_EQ(requests(QStringLiteral("drive.files.get")), 1);
}

TEST_F(DriveEncryptionConfigTest, AnUploadWithoutASuccessfulHttpAnswerFails)
{
    struct Row {
        const char* name;
        QString kind;
        QJsonObject fields;
        Outcome outcome;
    };
    const QString status = QStringLiteral("status");
    // Failure codes: 401 and 404 are passed through as the error code, and every other HTTP status
    // becomes 400. For example, 403 gives code 400 with "(HTTP 403)" in the text. A dropped
    // connection has no status at all and ends as a transport failure.
    const std::vector<Row> rows {
        { "token rejected", status, { { status, 401 } },
            Outcome::tarnwick(401, QStringLiteral("Failed to upload config (HTTP 401)")) },
        { "refused", status, { { status, 403 } },
            Outcome::tarnwick(400, QStringLiteral("Failed to upload config (HTTP 403)")) },
        { "not found", status, { { status, 404 } },
            Outcome::tarnwick(404, QStringLiteral("Failed to upload config (HTTP 404)")) },
        { "server error", status, { { status, 500 } },
            Outcome::tarnwick(400, QStringLiteral("Failed to upload config (HTTP 500)")) },
        { "redirect", status, { { status, 304 } },
            Outcome::tarnwick(400, QStringLiteral("Failed to upload config (HTTP 304)")) },
        { "connection dropped, no HTTP answer", QStringLiteral("reset"), { { QStringLiteral("afterBytes"), 0 } },
            Outcome::transport() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The path pattern matches every upload route for POST.
        addFault(row.kind, QStringLiteral("POST"), QStringLiteral("/upload/*"), row.fields);
        EXPECT_EQ(outcomeOf([&] {
            runTask(configs.uploadConfigToDrive(sampleEncryptionConfig(QStringLiteral("x")), token));
        }),
            row.outcome);
        // A failed upload leaves the folder empty, which shows that no half-written file was kept.
        EXPECT_TRUE(appData().isEmpty());
        // Faults are cleared after each row, so the next row's fault is the only one armed.
        cloud.control("DELETE", QStringLiteral("/faults"));
    }
}

TEST_F(DriveEncryptionConfigTest, AFetchAcceptsOnlyA200WithAWellFormedDocument)
{
    struct Row {
        const char* name;
        std::function<void()> prepare;
        Outcome outcome;
    };
    const auto storeGood = [this] {
        seed(QStringLiteral("appDataFolder"),
            { seededDocument(
                sampleEncryptionConfig(QStringLiteral("good")).encoded(), QStringLiteral("2024-05-01T10:00:00Z")) });
    };
    // Fails the search (the file listing) with the given status, while the document itself stays
    // in place.
    const auto failList = [this](int status) {
        addFault(QStringLiteral("status"), QStringLiteral("GET"), QStringLiteral("/drive/v3/files"),
            { { QStringLiteral("status"), status } });
    };
    const auto failDownload = [this](const QString& kind, const QJsonObject& fields) {
        addFault(kind, QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), fields);
    };
    const QString corrupted = QStringLiteral("Config file corrupted or invalid format");
    const std::vector<Row> rows {
        { "no copy stored", [] {}, Outcome::tarnwick(404, QStringLiteral("Configuration file not found in Drive")) },
        { "search token rejected",
            [&] {
                storeGood();
                failList(401);
            },
            Outcome::tarnwick(401, QStringLiteral("Failed to search Drive for config (HTTP 401)")) },
        { "search refused",
            [&] {
                storeGood();
                failList(403);
            },
            Outcome::tarnwick(400, QStringLiteral("Failed to search Drive for config (HTTP 403)")) },
        { "search answered 201",
            [&] {
                // 201 is a success status but is still rejected: only 200 counts for the search.
                storeGood();
                failList(201);
            },
            Outcome::tarnwick(400, QStringLiteral("Failed to search Drive for config (HTTP 201)")) },
        { "download gone",
            [&] {
                storeGood();
                failDownload(QStringLiteral("status"), { { QStringLiteral("status"), 404 } });
            },
            Outcome::tarnwick(404, QStringLiteral("Failed to download config (HTTP 404)")) },
        { "download server error",
            [&] {
                storeGood();
                failDownload(QStringLiteral("status"), { { QStringLiteral("status"), 500 } });
            },
            Outcome::tarnwick(400, QStringLiteral("Failed to download config (HTTP 500)")) },
        { "download connection dropped",
            [&] {
                storeGood();
                failDownload(QStringLiteral("reset"), { { QStringLiteral("afterBytes"), 0 } });
            },
            Outcome::transport() },
        { "document missing a member",
            [&] {
                // Valid JSON that lacks required members fails the same way as text that is not
                // JSON.
                seed(QStringLiteral("appDataFolder"),
                    { seededDocument(R"({"version": 1})", QStringLiteral("2024-05-01T10:00:00Z")) });
            },
            Outcome::tarnwick(400, corrupted) },
        { "document not JSON",
            [&] {
                seed(QStringLiteral("appDataFolder"),
                    { seededDocument("<html>", QStringLiteral("2024-05-01T10:00:00Z")) });
            },
            Outcome::tarnwick(400, corrupted) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty cloud with the account recreated. Its token is issued
        // after that reset and used instead of the fixture's token.
        cloud.reset();
        cloud.createAccount(adaEmail, adaName);
        const QString freshToken = driveToken();
        row.prepare();
        const QString before = loggedText();
        EXPECT_EQ(outcomeOf([&] { runTask(configs.fetchConfigFromDrive(freshToken)); }), row.outcome);
        // Only new log text is checked. A decoding failure is logged exactly when the row ends as
        // a corrupted document.
        const bool logsDecodingFailure
            = loggedText().mid(before.size()).contains(u"[ERROR] [EncryptionConfigService] JSON Decoding failed: ");
        EXPECT_EQ(logsDecodingFailure, row.outcome.description == corrupted);
    }
    // Every row resets the cloud, so this count covers only the last row. In that row the listing
    // succeeds and the one download returns text that is not JSON.
    EXPECT_EQ(requests(QStringLiteral("drive.files.get")), 1) << "the last row downloads once";
}

TEST_F(DriveEncryptionConfigTest, ACorruptedDocumentCarriesTheDecodingErrorUnderneath)
{
    // The document has a version and a salt but lacks the key members, so it decodes as malformed.
    seed(QStringLiteral("appDataFolder"),
        { seededDocument(R"({"version": 1, "salt": "c2FsdA=="})", QStringLiteral("2024-05-01T10:00:00Z")) });
    try {
        runTask(configs.fetchConfigFromDrive(token));
        FAIL() << "a document without its keys was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 400);
        // The 400 error wraps the decoder's exception. Rethrowing that exception gives a
        // DecodingError.
        ASSERT_TRUE(error.underlying());
        EXPECT_THROW(std::rethrow_exception(error.underlying()), DecodingError);
    }
}

TEST_F(DriveEncryptionConfigTest, WithoutADriveHostNothingIsSent)
{
    // An endpoint set with no Drive host. Both calls fail while building their URL, before any
    // request is sent.
    Endpoints::setSharedForTesting(Endpoints::fromJson("{}"));
    const Outcome upload
        = outcomeOf([&] { runTask(configs.uploadConfigToDrive(sampleEncryptionConfig(QStringLiteral("x")), token)); });
    const Outcome fetch = outcomeOf([&] { runTask(configs.fetchConfigFromDrive(token)); });
    // The shared endpoints are put back before the checks, so later tests use the normal hosts.
    Endpoints::setSharedForTesting(std::nullopt);
    EXPECT_EQ(upload, Outcome::tarnwick(400, QStringLiteral("Invalid upload URL")));
    EXPECT_EQ(fetch, Outcome::tarnwick(400, QStringLiteral("Invalid search URL")));
}

TEST_F(DriveEncryptionConfigTest, TheDriveRegistrationInstallsTheStoreInTheSharedService)
{
    // Registration alone must connect the shared service to a Drive store. The fixture's own
    // registration only covers `configs`.
    registerGoogleDriveProvider();
    runTask(
        EncryptionConfigService::shared().uploadConfigToDrive(sampleEncryptionConfig(QStringLiteral("shared")), token));
    EXPECT_EQ(runTask(EncryptionConfigService::shared().fetchConfigFromDrive(token)),
        sampleEncryptionConfig(QStringLiteral("shared")));
}

TEST_F(DriveEncryptionConfigTest, TurningEncryptionOnKeepsItOffUntilTheDocumentIsStored)
{
    // Creates the key, recovery phrase and configuration in memory only. Nothing is stored until
    // `finishEnabling` succeeds, and the same pending value is reused for every attempt.
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("correct horse"));
    struct Row {
        const char* name;
        QString kind;
        QJsonObject fields;
        // True only for the timeout row, where the fake may still store the upload after the
        // client has given up.
        bool documentMayLand; // the server may still take a request whose answer the client stopped waiting for
    };
    const std::vector<Row> rows {
        { "refused", QStringLiteral("status"), { { QStringLiteral("status"), 403 } }, false },
        { "token rejected", QStringLiteral("status"), { { QStringLiteral("status"), 401 } }, false },
        { "server error", QStringLiteral("status"), { { QStringLiteral("status"), 500 } }, false },
        { "connection dropped", QStringLiteral("reset"), { { QStringLiteral("afterBytes"), 0 } }, false },
        { "timed out", QStringLiteral("stall"), { { QStringLiteral("stallMs"), 1500 } }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        addFault(row.kind, QStringLiteral("POST"), QStringLiteral("/upload/*"), row.fields);
        // Any outcome other than success is accepted here. What is checked is what the failure
        // left behind.
        EXPECT_NE(outcomeOf([&] { runTask(setup.finishEnabling(pending, access())); }), Outcome());
        // On failure, no key is saved, no preference flag is written and the state stays off.
        EXPECT_EQ(keychainStore.itemCount(), 0);
        EXPECT_FALSE(flagPresent());
        EXPECT_EQ(keys.encryptionState(), EncryptionState::off);
        // For every failure except the timeout, the upload never reached the folder.
        if (!row.documentMayLand) {
            EXPECT_TRUE(appData().isEmpty());
        }
        cloud.control("DELETE", QStringLiteral("/faults"));
    }

    cloud.control("DELETE", QStringLiteral("/faults"));
    // The same pending data now goes through. The key is saved under the Drive provider's name,
    // and encryption becomes active.
    runTask(setup.finishEnabling(pending, access()));
    EXPECT_EQ(
        keychainStore.load(keychainService, QStringLiteral("master_key.google_drive")), pending.masterKey.bytes());
    EXPECT_TRUE(keys.isEncryptionEnabled());
    EXPECT_EQ(keys.encryptionState(), EncryptionState::active);
    // The timed-out upload may have landed too, but it carries the same configuration as this one.
    EXPECT_EQ(runTask(configs.fetchConfigFromDrive(token)), pending.config);
}

TEST_F(DriveEncryptionConfigTest, ASecondComputerRecoversTheKeyWithThePhraseOrOpensItWithThePassword)
{
    const QString password = QStringLiteral("correct horse");
    // The first computer turns encryption on and stores the document in Drive.
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(password);
    runTask(setup.finishEnabling(pending, access()));
    const QByteArray masterKey = pending.masterKey.bytes();

    // Another computer: its own home, preferences and keyring.
    const TempEnvironment otherComputer;
    InMemoryKeychainStore otherKeyring;
    // The second computer's keyring becomes the shared one until the last line switches it back to
    // the fixture's.
    KeychainStore::setSharedForTesting(&otherKeyring);
    ASSERT_FALSE(flagPresent());

    QStringList wrongPhrase = pending.recoveryPhrase;
    // Changes the eighth word so that it always differs from the original: "zebra" becomes
    // "apple", and any other word becomes "zebra".
    wrongPhrase[7] = wrongPhrase[7] == u"zebra" ? QStringLiteral("apple") : QStringLiteral("zebra");
    try {
        runTask(setup.recover(wrongPhrase, access()));
        FAIL() << "a wrong phrase recovered a key";
    } catch (const CipherError& error) {
        // A wrong phrase is rejected because the master key fails to authenticate, not because of
        // a decoding error.
        EXPECT_EQ(error.errorCase(), CipherError::Case::authenticationFailure);
    }
    // The failed recovery wrote neither a key nor the flag.
    EXPECT_EQ(otherKeyring.itemCount(), 0);
    EXPECT_FALSE(flagPresent());

    // The right phrase puts the same master key bytes into the second keyring and makes encryption
    // active.
    runTask(setup.recover(pending.recoveryPhrase, access()));
    EXPECT_EQ(otherKeyring.load(keychainService, QStringLiteral("master_key.google_drive")), masterKey);
    EXPECT_TRUE(keys.isEncryptionActive());

    // The password copy of the fetched document opens with the password, and only with it.
    const EncryptionConfig fetched = runTask(configs.fetchConfigFromDrive(token));
    const CryptoService crypto;
    // The salt and the password-wrapped master key are stored in the document as base64.
    const QByteArray salt = QByteArray::fromBase64(fetched.salt.toLatin1());
    const QByteArray passwordCopy = QByteArray::fromBase64(fetched.encryptedMasterKey.toLatin1());
    // A 32-byte key is derived from the password using the document's own salt and round count,
    // and that key opens the wrapped copy back to the master key.
    EXPECT_EQ(crypto.open(passwordCopy, crypto.deriveKey(password, salt, fetched.kdfParams.rounds, 32)), masterKey);
    // A password that differs by one trailing character fails to authenticate, which raises
    // CipherError.
    EXPECT_THROW(crypto.open(passwordCopy,
                     crypto.deriveKey(QStringLiteral("correct horse!"), salt, fetched.kdfParams.rounds, 32)),
        CipherError);
    KeychainStore::setSharedForTesting(&keychainStore);
}

} // namespace tarnwick::test
