#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/services/app_properties.h"

#include "tests/app/encryption/encryption_test_fixture.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class KeychainServiceTest : public test::EncryptionTest {
protected:
    KeychainService keychain { QStringLiteral("com.quorvane.Tarnwick.encryption") };
};

template <typename Fn> std::optional<KeychainError::Case> keychainErrorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const KeychainError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

} // namespace

TEST_F(KeychainServiceTest, SavingAgainReplacesTheOneItem)
{
    keychain.save("first", QStringLiteral("master_key.dropbox"));
    keychain.save(QByteArray("\x00second\xff", 8), QStringLiteral("master_key.dropbox"));
    EXPECT_EQ(keychain.load(QStringLiteral("master_key.dropbox")), QByteArray("\x00second\xff", 8));
    EXPECT_EQ(keychainStore.itemCount(), 1);
}

TEST_F(KeychainServiceTest, MissingItemsAreNotFoundAndDeleteQuietly)
{
    EXPECT_EQ(keychainErrorOf([&] { keychain.load(QStringLiteral("never")); }), KeychainError::Case::notFound);
    EXPECT_EQ(keychainErrorOf([&] { keychain.deleteItem(QStringLiteral("never")); }), std::nullopt);

    keychain.save("value", QStringLiteral("account"));
    keychain.deleteItem(QStringLiteral("account"));
    EXPECT_EQ(keychainErrorOf([&] { keychain.load(QStringLiteral("account")); }), KeychainError::Case::notFound);
}

TEST_F(KeychainServiceTest, AnotherServiceNameIsAnotherSetOfItems)
{
    KeychainService otherBuild(QStringLiteral("com.example.Other.encryption"));
    keychain.save("ours", QStringLiteral("master_key"));
    otherBuild.save("theirs", QStringLiteral("master_key"));
    EXPECT_EQ(keychain.load(QStringLiteral("master_key")), QByteArray("ours"));
    EXPECT_EQ(otherBuild.load(QStringLiteral("master_key")), QByteArray("theirs"));
}

TEST_F(KeychainServiceTest, ServiceNameFollowsTheBundleIdentifier)
{
    const QString key = QString::fromLatin1(AppProperties::bundleIdentifierKey);
    AppProperties::setOverrideForTesting(key, QVariant(QStringLiteral("org.example.Build")));
    EXPECT_EQ(KeychainService::defaultServiceName(), u"org.example.Build.encryption");
    AppProperties::setOverrideForTesting(key, QVariant());
    EXPECT_EQ(KeychainService::defaultServiceName(), u"com.quorvane.Tarnwick.encryption");
    AppProperties::setOverrideForTesting(key, std::nullopt);
}

TEST_F(KeychainServiceTest, KeyringFailuresCarryTheirStatusAndKeepTheStoredValue)
{
    keychain.save("kept", QStringLiteral("master_key.google_drive"));
    keychainStore.setFailure(KeychainStoreError::locked);

    try {
        keychain.save("new", QStringLiteral("master_key.google_drive"));
        FAIL() << "the save should fail";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.errorCase(), KeychainError::Case::saveFailed);
        EXPECT_EQ(error.status(), KeychainStoreError::locked);
        EXPECT_TRUE(error.underlying());
    }
    EXPECT_EQ(keychainErrorOf([&] { keychain.load(QStringLiteral("master_key.google_drive")); }),
        KeychainError::Case::loadFailed);
    EXPECT_EQ(keychainErrorOf([&] { keychain.deleteItem(QStringLiteral("master_key.google_drive")); }),
        KeychainError::Case::deleteFailed);

    keychainStore.setFailure(std::nullopt);
    EXPECT_EQ(keychain.load(QStringLiteral("master_key.google_drive")), QByteArray("kept"));
}
