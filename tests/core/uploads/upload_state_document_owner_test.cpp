#include "core/uploads/upload_state_document_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// An owner whose every call takes its own lock, as a store guarding its entries does. `entered` is set once a call
// has reached the owner, before it waits for that lock.
class LockingOwner : public UploadStateDocumentOwner {
public:
    std::optional<QJsonObject> entryObject(const QString&) override
    {
        entered.set_value();
        std::lock_guard lock(ownLock);
        return QJsonObject { { QStringLiteral("filePath"), QStringLiteral("/a") } };
    }

    bool editEntryObject(const QString&, const std::function<bool(QJsonObject&)>&) override
    {
        std::lock_guard lock(ownLock);
        return false;
    }

    std::mutex ownLock;
    std::promise<void> entered;
};

// How long a call that should not block at all may take before it counts as stuck.
constexpr auto stuck = 30s;

} // namespace

TEST(UploadStateDocumentOwner, RegistryStaysUsableWhileACallWaitsForTheOwnersLock)
{
    LockingOwner first;
    LockingOwner second;
    UploadStateDocumentOwner::registerOwner(QStringLiteral("/tmp/first/uploads.json"), &first);

    // This thread holds the owner's lock, as a store does while it works; a reader on another thread reaches the
    // owner and waits for that lock.
    std::unique_lock held(first.ownLock);
    std::future<bool> reader = std::async(std::launch::async, [] {
        return UploadStateDocumentOwner::withOwner(
            QStringLiteral("/tmp/first/uploads.json"), [](UploadStateDocumentOwner& owner) { owner.entryObject({}); });
    });
    first.entered.get_future().wait();

    // Meanwhile the registry answers other callers at once (under the owner's lock, as a store's own code would).
    std::future<bool> other = std::async(std::launch::async, [&second] {
        UploadStateDocumentOwner::registerOwner(QStringLiteral("/tmp/second/uploads.json"), &second);
        bool found = UploadStateDocumentOwner::withOwner(
            QStringLiteral("/tmp/second/uploads.json"), [](UploadStateDocumentOwner&) {});
        UploadStateDocumentOwner::unregisterOwner(&second);
        return found
            && !UploadStateDocumentOwner::withOwner(
                QStringLiteral("/tmp/second/uploads.json"), [](UploadStateDocumentOwner&) {});
    });
    const bool otherFinished = other.wait_for(stuck) == std::future_status::ready;
    held.unlock();

    EXPECT_TRUE(otherFinished) << "the registry was locked while a call waited inside an owner";
    EXPECT_TRUE(reader.get());
    EXPECT_TRUE(other.get());
    UploadStateDocumentOwner::unregisterOwner(&first);
}

TEST(UploadStateDocumentOwner, UnregisteringWaitsForCallsThatReachedTheOwner)
{
    LockingOwner owner;
    UploadStateDocumentOwner::registerOwner(QStringLiteral("/tmp/owner/uploads.json"), &owner);

    std::unique_lock held(owner.ownLock);
    std::atomic<bool> callEnded { false };
    std::thread reader([&] {
        UploadStateDocumentOwner::withOwner(
            QStringLiteral("/tmp/owner/uploads.json"), [&](UploadStateDocumentOwner& found) {
                found.entryObject({});
                callEnded = true;
            });
    });
    owner.entered.get_future().wait();

    std::promise<void> unregistering;
    std::thread leaver([&] {
        unregistering.set_value();
        UploadStateDocumentOwner::unregisterOwner(&owner);
        // The owner may be destroyed from here on: no call may still be inside it.
        EXPECT_TRUE(callEnded.load());
    });
    unregistering.get_future().wait();
    held.unlock();
    reader.join();
    leaver.join();

    EXPECT_FALSE(UploadStateDocumentOwner::withOwner(
        QStringLiteral("/tmp/owner/uploads.json"), [](UploadStateDocumentOwner&) { ADD_FAILURE(); }));
}

TEST(UploadStateDocumentOwner, AThrowingCallLeavesTheOwnerFreeToUnregister)
{
    LockingOwner owner;
    UploadStateDocumentOwner::registerOwner(QStringLiteral("/tmp/thrower/uploads.json"), &owner);
    EXPECT_THROW(UploadStateDocumentOwner::withOwner(QStringLiteral("/tmp/thrower/uploads.json"),
                     [](UploadStateDocumentOwner&) { throw std::runtime_error("edit failed"); }),
        std::runtime_error);
    // Detached, so that a leftover count fails the test instead of hanging it.
    auto left = std::make_shared<std::promise<void>>();
    std::future<void> leaving = left->get_future();
    std::thread([&owner, left] {
        UploadStateDocumentOwner::unregisterOwner(&owner);
        left->set_value();
    }).detach();
    ASSERT_EQ(leaving.wait_for(stuck), std::future_status::ready);
}
