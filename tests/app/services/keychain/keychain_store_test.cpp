#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/libsecret_keychain_store.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>

using namespace tarnwick;

namespace {

// Set by the outer test when it re-runs this program inside a private bus with a throw-away keyring.
constexpr auto privateKeyringVariable = "TARNWICK_PRIVATE_KEYRING";

enum class StoreKind { InMemory, Libsecret };

std::vector<StoreKind> storeKindsForThisRun()
{
    // The real keyring only ever runs inside the private bus; the ordinary run checks the in-memory store.
    if (qEnvironmentVariableIsSet(privateKeyringVariable))
        return { StoreKind::Libsecret };
    return { StoreKind::InMemory };
}

std::unique_ptr<KeychainStore> makeStore(StoreKind kind)
{
    if (kind == StoreKind::Libsecret)
        return std::make_unique<LibsecretKeychainStore>();
    return std::make_unique<InMemoryKeychainStore>();
}

const QString service = QStringLiteral("com.quorvane.Tarnwick.test");
const QString otherService = QStringLiteral("com.quorvane.Tarnwick.test.other");

class KeychainStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        store = makeStore(GetParam());
        store->deleteAll(service);
        store->deleteAll(otherService);
    }
    void TearDown() override
    {
        store->deleteAll(service);
        store->deleteAll(otherService);
    }

    std::unique_ptr<KeychainStore> store;
};

} // namespace

TEST_P(KeychainStoreContract, LoadsExactlyTheSavedBytes)
{
    const QByteArray secret("\x00\x01\xff binary\n", 12);
    store->save(service, QStringLiteral("master_key.dropbox"), secret);
    EXPECT_EQ(store->load(service, QStringLiteral("master_key.dropbox")), secret);
}

TEST_P(KeychainStoreContract, SavingAgainReplacesTheValue)
{
    store->save(service, QStringLiteral("a"), "first");
    store->save(service, QStringLiteral("a"), "second");
    EXPECT_EQ(store->load(service, QStringLiteral("a")), QByteArray("second"));
    store->deleteItem(service, QStringLiteral("a"));
    // One delete leaves nothing behind: the second save did not add a second item.
    EXPECT_EQ(store->load(service, QStringLiteral("a")), std::nullopt);
}

TEST_P(KeychainStoreContract, MissingItemLoadsAsNothingAndDeletesWithoutError)
{
    EXPECT_EQ(store->load(service, QStringLiteral("never-saved")), std::nullopt);
    EXPECT_NO_THROW(store->deleteItem(service, QStringLiteral("never-saved")));
}

TEST_P(KeychainStoreContract, ItemsAreKeptApartByServiceAndAccount)
{
    store->save(service, QStringLiteral("a"), "1");
    store->save(service, QStringLiteral("b"), "2");
    store->save(otherService, QStringLiteral("a"), "3");
    EXPECT_EQ(store->load(service, QStringLiteral("a")), QByteArray("1"));
    EXPECT_EQ(store->load(service, QStringLiteral("b")), QByteArray("2"));
    EXPECT_EQ(store->load(otherService, QStringLiteral("a")), QByteArray("3"));

    store->deleteItem(service, QStringLiteral("a"));
    EXPECT_EQ(store->load(service, QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(store->load(service, QStringLiteral("b")), QByteArray("2"));
}

TEST_P(KeychainStoreContract, DeleteAllRemovesEveryItemOfOneServiceOnly)
{
    store->save(service, QStringLiteral("a"), "1");
    store->save(service, QStringLiteral("b"), "2");
    store->save(otherService, QStringLiteral("a"), "3");
    store->deleteAll(service);
    EXPECT_EQ(store->load(service, QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(store->load(service, QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(store->load(otherService, QStringLiteral("a")), QByteArray("3"));
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainStoreContract, ::testing::ValuesIn(storeKindsForThisRun()),
    [](const ::testing::TestParamInfo<StoreKind>& testInfo) {
        return std::string(testInfo.param == StoreKind::Libsecret ? "Libsecret" : "InMemory");
    });

TEST(InMemoryKeychainStore, SimulatedLockedKeyringFailsEveryCall)
{
    InMemoryKeychainStore store;
    store.save(service, QStringLiteral("a"), "1");
    store.setFailure(KeychainStoreError::locked);
    try {
        store.load(service, QStringLiteral("a"));
        FAIL() << "a locked keychain must not answer";
    } catch (const KeychainStoreError& error) {
        EXPECT_EQ(error.code(), KeychainStoreError::locked);
    }
    EXPECT_THROW(store.save(service, QStringLiteral("a"), "2"), KeychainStoreError);
    store.setFailure(std::nullopt);
    EXPECT_EQ(store.load(service, QStringLiteral("a")), QByteArray("1"));
}

TEST(KeychainStore, SharedStoreCanBeReplacedByTests)
{
    InMemoryKeychainStore replacement;
    KeychainStore::setSharedForTesting(&replacement);
    KeychainStore::shared().save(service, QStringLiteral("a"), "1");
    KeychainStore::setSharedForTesting(nullptr);
    EXPECT_EQ(replacement.itemCount(), 1);
}

TARNWICK_CHILD_PROCESS(keychainWithoutBus)
{
    LibsecretKeychainStore store;
    try {
        store.save(service, QStringLiteral("a"), "1");
        return 1;
    } catch (const KeychainStoreError& error) {
        if (error.code() != KeychainStoreError::unavailable)
            return 2;
    }
    try {
        store.load(service, QStringLiteral("a"));
        return 3;
    } catch (const KeychainStoreError& error) {
        return error.code() == KeychainStoreError::unavailable ? 0 : 4;
    }
}

TEST(LibsecretKeychainStore, NoKeyringServiceIsAnErrorNotAnEmptyKeychain)
{
    test::TempEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("unix:path=") + QFile::encodeName(env.path("no-bus")));
    EXPECT_EQ(test::runChild(QStringLiteral("keychainWithoutBus")), 0);
}

TEST(LibsecretKeychainStore, PassesTheContractInAPrivateKeyring)
{
    if (qEnvironmentVariableIsSet(privateKeyringVariable))
        GTEST_SKIP() << "already inside the private keyring";
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(privateKeyringVariable), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral(TARNWICK_PRIVATE_KEYRING_SCRIPT),
        { QCoreApplication::applicationFilePath(),
            QStringLiteral("--gtest_filter=Stores/KeychainStoreContract.*:Keyring/LibsecretKeyringInPrivateBus.*") });
    ASSERT_TRUE(run.waitForFinished(120000)) << "the private keyring run did not finish";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
}

namespace {

// Cases that need the real keyring's own controls; instantiated only inside the private bus.
class LibsecretKeyringInPrivateBus : public ::testing::TestWithParam<int> { };

std::vector<int> privateBusOnly()
{
    return qEnvironmentVariableIsSet(privateKeyringVariable) ? std::vector<int> { 0 } : std::vector<int> {};
}

void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(secretService, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(secretService, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(secretService);
    ASSERT_EQ(error, nullptr);
}

} // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LibsecretKeyringInPrivateBus);

TEST_P(LibsecretKeyringInPrivateBus, LockedKeyringIsAnErrorNotAnEmptyKeychain)
{
    LibsecretKeychainStore store;
    store.save(service, QStringLiteral("a"), "1");
    lockDefaultCollection();
    for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<void()>>> {
             { "load", [&] { store.load(service, QStringLiteral("a")); } },
             { "save", [&] { store.save(service, QStringLiteral("a"), "2"); } },
             { "delete", [&] { store.deleteItem(service, QStringLiteral("a")); } },
         }) {
        SCOPED_TRACE(what);
        try {
            call();
            ADD_FAILURE() << "a locked keyring must not answer";
        } catch (const KeychainStoreError& error) {
            EXPECT_EQ(error.code(), KeychainStoreError::locked) << error.description().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keyring, LibsecretKeyringInPrivateBus, ::testing::ValuesIn(privateBusOnly()));
