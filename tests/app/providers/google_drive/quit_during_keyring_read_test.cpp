// Quitting while a keyring read of a sign-in waits on its unlock prompt, for the sign-ins of all three providers
// (this program links them all).

#include "google_drive_test_support.h"

#include "app/providers/box/box_auth_provider.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/google_drive/google_auth_provider.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "tests/support/held_keychain_store.h"
#include "tests/support/run_task.h"

#include <QTest>

#include <future>
#include <thread>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// A sign-in whose restore has begun with a read of the keyring.
struct Restoring {
    std::shared_ptr<AuthProvider> provider;
    // Waits for the restore to end.
    std::function<void()> finish;
};

// With nothing of a renewal held there is nothing to save: quitting goes on at once, while the prompt still waits.
TEST_F(DriveCloudTest, QuittingWithNothingHeldDoesNotWaitForAKeyringReadUnderWay)
{
    struct Case {
        const char* name;
        std::function<Restoring()> restore;
    };
    const std::vector<Case> cases {
        { "Google Drive",
            [] {
                auto service = std::make_shared<GoogleAuthService>(std::make_shared<GoogleSignInClient>());
                service->restorePreviousSignIn();
                return Restoring { std::make_shared<GoogleAuthProvider>(service),
                    [service] { ASSERT_TRUE(QTest::qWaitFor([&] { return !service->isRestoring(); }, 10000)); } };
            } },
        { "Dropbox",
            [] {
                auto provider = std::make_shared<DropboxAuthProvider>();
                auto restoring = std::make_shared<QCoro::Task<void>>(provider->restoreSession());
                return Restoring { provider, [restoring] { runTask(std::move(*restoring)); } };
            } },
        { "Box",
            [] {
                auto provider = std::make_shared<BoxAuthProvider>();
                auto restoring = std::make_shared<QCoro::Task<void>>(provider->restoreFromKeychain());
                return Restoring { provider, [restoring] { runTask(std::move(*restoring)); } };
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldKeychainStore keyring(testKeychain());
        KeychainStore::setSharedForTesting(&keyring);
        keyring.hold();
        const Restoring restoring = c.restore();
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring.waiting() == 1; }, 10000));

        // Should quitting wait for the prompt, it is answered after a while: the test fails rather than hangs.
        std::promise<void> quitReturned;
        std::thread prompt([&keyring, returned = quitReturned.get_future()] {
            if (returned.wait_for(10s) == std::future_status::timeout)
                keyring.release();
        });
        restoring.provider->saveUnsavedTokensBeforeQuit();
        const int stillAsking = keyring.waiting();
        quitReturned.set_value();
        prompt.join();
        EXPECT_EQ(stillAsking, 1) << "quitting waited for the keyring's answer";

        keyring.release();
        restoring.finish();
        KeychainStore::setSharedForTesting(&testKeychain());
    }
}

} // namespace
} // namespace tarnwick::test
