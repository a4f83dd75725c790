#include "app/mapping/resumable_upload_state_snapshot.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "core/cancellation_token.h"
#include "core/clock.h"
#include "core/sleeper.h"
#include "core/uploads/reconciliation_helpers.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;
using UploadState = ResumableUploadStateStore::UploadState;

namespace {

UploadState upload(const QString& path, qint64 offset)
{
    UploadState state;
    state.filePath = path;
    state.fileSize = 1000;
    state.lastModified = utc(2025, 3, 1, 10, 0, 0);
    state.sessionURLString = QStringLiteral("https://upload.example/session/") + path;
    state.uploadedOffset = offset;
    state.lastSaved = utc(2025, 3, 1, 10, 15, 30);
    state.relativeTo = QStringLiteral("/r");
    return state;
}

QString documentPath(const TempEnvironment& env)
{
    return env.container() + QStringLiteral("/uploads.json");
}

QJsonObject document(const TempEnvironment& env)
{
    return QJsonDocument::fromJson(readFile(documentPath(env))).object();
}

// Hands every wait to the test: the waiting thread stops until the test lets that wait end, so that the test can
// first move a FakeClock to the moment the wait would have ended. A cancelled wait ends at once. Installs itself as
// the shared sleeper while it lives.
class GatedSleeper final : public Sleeper {
public:
    GatedSleeper() { Sleeper::setSharedForTesting(this); }
    ~GatedSleeper() override { Sleeper::setSharedForTesting(nullptr); }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        waitAtGate(duration, nullptr);
        co_return;
    }

    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation) override
    {
        // Whoever cancels wakes the gate directly when it runs on the thread this sleeper was made on.
        const QMetaObject::Connection wake = cancellation.onCancelled(&m_context, [this] {
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        });
        waitAtGate(duration, &cancellation);
        QObject::disconnect(wake);
        co_return;
    }

    // The length of the wait at the gate, once a thread waits there; nullopt when none did within ten seconds.
    std::optional<std::chrono::milliseconds> nextWait()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 10s, [this] { return m_waiting.has_value(); }))
            return std::nullopt;
        return m_waiting;
    }

    // Ends the wait at the gate and returns once the waiting thread has gone on.
    void letThrough()
    {
        std::unique_lock lock(m_mutex);
        const int departed = m_departures;
        m_letThrough = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_departures > departed; });
    }

private:
    void waitAtGate(std::chrono::milliseconds duration, const CancellationToken* cancellation)
    {
        std::unique_lock lock(m_mutex);
        m_waiting = duration;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_letThrough || (cancellation && cancellation->isCancelled()); });
        m_waiting.reset();
        m_letThrough = false;
        ++m_departures;
        m_changed.notify_all();
    }

    QObject m_context;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // One thread at a time waits here: the store's flush thread.
    std::optional<std::chrono::milliseconds> m_waiting;
    bool m_letThrough = false;
    int m_departures = 0;
};

// A clock that runs `hook` the first time this thread reads it once armed.
class HookedClock final : public Clock {
public:
    HookedClock() { Clock::setSharedForTesting(this); }
    ~HookedClock() override { Clock::setSharedForTesting(nullptr); }

    QDateTime now() const override
    {
        if (QThread::currentThread() == m_thread && m_hook)
            std::exchange(m_hook, {})();
        return utc(2025, 3, 1, 12, 0, 0);
    }
    void arm(std::function<void()> hook) { m_hook = std::move(hook); }

private:
    QThread* m_thread = QThread::currentThread();
    mutable std::function<void()> m_hook;
};

} // namespace

TEST(ResumableUploadStateStore, WrittenDocumentReadsBackWithoutFractionsOfSeconds)
{
    TempEnvironment env;
    UploadState state = upload(QStringLiteral("/f/a.bin"), 512);
    state.lastSaved = utc(2025, 3, 1, 10, 15, 30, 750);
    state.failedAttempts = 2;
    {
        ResumableUploadStateStore store(false, 10ms);
        store.save(state);
        store.flushNow();
    }
    const QJsonObject root = document(env);
    EXPECT_TRUE(root.value(QStringLiteral("timestamp")).toString().endsWith(u'Z'));
    EXPECT_EQ(root.value(QStringLiteral("uploads"))
                  .toObject()
                  .value(QStringLiteral("/f/a.bin"))
                  .toObject()
                  .value(QStringLiteral("lastSaved")),
        QStringLiteral("2025-03-01T10:15:30Z"));
    EXPECT_FALSE(root.value(QStringLiteral("uploads"))
                     .toObject()
                     .value(QStringLiteral("/f/a.bin"))
                     .toObject()
                     .contains(QStringLiteral("rootID")));

    ResumableUploadStateStore reopened(false);
    state.lastSaved = utc(2025, 3, 1, 10, 15, 30);
    EXPECT_EQ(reopened.state(QStringLiteral("/f/a.bin")), state);
}

TEST(ResumableUploadStateStore, LoadsBareDocumentsAndSkipsOnlyTheEntriesItCannotRead)
{
    TempEnvironment env;
    writeFile(documentPath(env), R"({
        "/good": {"filePath": "/good", "fileSize": 5, "uploadedOffset": 1, "lastSaved": "2025-03-01T10:15:30Z",
                  "lastFailedAttempt": "2025-03-01T09:00:00Z"},
        "/no-size": {"filePath": "/no-size", "uploadedOffset": 1, "lastSaved": "2025-03-01T10:15:30Z"},
        "/bad-date": {"filePath": "/bad-date", "fileSize": 5, "uploadedOffset": 1, "lastSaved": "2025-03-01T10:15:30.5Z"}
    })");
    ResumableUploadStateStore store(false);
    EXPECT_EQ(store.allStates().keys(), QStringList({ "/good" }));
    EXPECT_EQ(store.state(QStringLiteral("/good"))->lastFailedAttempt, utc(2025, 3, 1, 9));
}

TEST(ResumableUploadStateStore, FailedAttemptBookkeepingSurvivesTheStoresRewritesAndGoesThroughIt)
{
    TempEnvironment env;
    FakeClock clock(utc(2025, 3, 2, 8, 0, 0));
    GatedSleeper sleeper;
    ResumableUploadStateStore store(false, 10ms);
    store.save(upload(QStringLiteral("/a"), 10));
    store.flushNow();

    EXPECT_EQ(ReconciliationHelpers::incrementFailedAttempts(store.fileURL(), QStringLiteral("/a")), 1);
    EXPECT_EQ(store.state(QStringLiteral("/a"))->failedAttempts, 1) << "the store saw the edit";

    // The store's own rewrite after another change keeps both members.
    store.save(upload(QStringLiteral("/b"), 20));
    store.flushNow();
    const QJsonObject entry
        = document(env).value(QStringLiteral("uploads")).toObject().value(QStringLiteral("/a")).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("failedAttempts")).toInt(), 1);
    EXPECT_EQ(entry.value(QStringLiteral("lastFailedAttempt")).toString(), QStringLiteral("2025-03-02T08:00:00Z"));
    EXPECT_EQ(ReconciliationHelpers::failedAttempts(store.fileURL(), QStringLiteral("/a")), 1);
    EXPECT_EQ(
        ReconciliationHelpers::incrementFailedAttempts(store.fileURL(), QStringLiteral("/missing")), std::nullopt);
}

TEST(ResumableUploadStateStore, FailedEditWriteNeverPutsAnOlderCopyOverANewerSave)
{
    TempEnvironment env;
    HookedClock clock;
    ResumableUploadStateStore store(false, 1h);
    store.save(upload(QStringLiteral("/a"), 10));
    // From here on every write of the document fails.
    ASSERT_TRUE(QDir().mkpath(documentPath(env)));
    const auto countFailure = [](int attempts) {
        return [attempts](QJsonObject& entry) {
            entry.insert(QStringLiteral("failedAttempts"), attempts);
            return true;
        };
    };

    // The uploader confirms more bytes while the edit is being written.
    clock.arm([&] { store.save(upload(QStringLiteral("/a"), 500)); });
    EXPECT_FALSE(store.editEntryObject(QStringLiteral("/a"), countFailure(1)));
    EXPECT_EQ(store.state(QStringLiteral("/a"))->uploadedOffset, 500);

    // With nothing saved meanwhile, the edit that could not be written is taken back.
    EXPECT_FALSE(store.editEntryObject(QStringLiteral("/a"), countFailure(2)));
    EXPECT_EQ(store.state(QStringLiteral("/a")), upload(QStringLiteral("/a"), 500));
}

TEST(ResumableUploadStateStore, SavingUnderAnotherPathKeepsTheOldKeyAndRemovalStillWrites)
{
    TempEnvironment env;
    FakeClock clock;
    GatedSleeper sleeper;
    ResumableUploadStateStore store(false, 20ms);
    store.save(upload(QStringLiteral("/old"), 1));
    ASSERT_EQ(sleeper.nextWait(), 20ms);
    UploadState moved = *store.state(QStringLiteral("/old"));
    moved.filePath = QStringLiteral("/new");
    store.save(moved);
    EXPECT_EQ(store.allStates().size(), 2);
    store.flushNow();
    const QByteArray before = readFile(documentPath(env));

    clock.advance(5s);
    store.removeState(QStringLiteral("/nothing-there"));
    sleeper.letThrough();
    ASSERT_EQ(sleeper.nextWait(), 20ms) << "the removal's own delay";
    EXPECT_EQ(readFile(documentPath(env)), before);
    clock.advance(20ms);
    sleeper.letThrough();
    store.waitForFlushThreadForTesting();
    EXPECT_NE(readFile(documentPath(env)), before) << "a removal of nothing is written too (new timestamp)";

    store.sync([&] { store.removeStates(store.allStates().keys()); });
    EXPECT_TRUE(store.allStates().isEmpty());
}

TEST(ResumableUploadStateStore, LongBurstOfChangesIsStillWrittenEveryDelay)
{
    TempEnvironment env;
    FakeClock clock;
    GatedSleeper sleeper;
    ResumableUploadStateStore store(false, 200ms);
    store.save(upload(QStringLiteral("/burst"), 0));
    ASSERT_EQ(sleeper.nextWait(), 200ms);
    for (int offset = 1; offset <= 9; ++offset) {
        clock.advance(20ms);
        store.save(upload(QStringLiteral("/burst"), offset));
    }
    // Woken early, the flush thread waits only for what is left of the first change's delay.
    sleeper.letThrough();
    ASSERT_EQ(sleeper.nextWait(), 20ms) << "changes 20 ms apart must not postpone the write";
    EXPECT_FALSE(QFile::exists(documentPath(env)));
    clock.advance(20ms);
    sleeper.letThrough();
    store.waitForFlushThreadForTesting();
    ResumableUploadStateStore reopened(false);
    EXPECT_EQ(reopened.state(QStringLiteral("/burst"))->uploadedOffset, 9);
}

TARNWICK_CHILD_PROCESS(saveThenQuit)
{
    auto* store = new ResumableUploadStateStore(false, 1h);
    store->save(upload(QStringLiteral("/quit"), 77));
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    std::_Exit(0);
}

TEST(ResumableUploadStateStore, NormalQuitWritesPendingChangesAtOnce)
{
    TempEnvironment env;
    ASSERT_EQ(runChild(QStringLiteral("saveThenQuit")), 0);
    ResumableUploadStateStore store(false);
    ASSERT_TRUE(store.state(QStringLiteral("/quit")));
    EXPECT_EQ(store.state(QStringLiteral("/quit"))->uploadedOffset, 77);
}

TARNWICK_CHILD_PROCESS(saveThenGetKilled)
{
    FakeClock clock;
    GatedSleeper sleeper;
    auto* store = new ResumableUploadStateStore(false, 50ms);
    store->save(upload(QStringLiteral("/kept"), 100));
    const std::optional<std::chrono::milliseconds> wait = sleeper.nextWait();
    if (!wait)
        return 1;
    clock.advance(*wait);
    sleeper.letThrough();
    store->waitForFlushThreadForTesting();
    store->save(upload(QStringLiteral("/kept"), 200));
    store->save(upload(QStringLiteral("/lost"), 1));
    std::raise(SIGKILL);
    return 1;
}

TEST(ResumableUploadStateStore, KillBetweenSavesKeepsTheLastWrittenDocument)
{
    TempEnvironment env;
    runChild(QStringLiteral("saveThenGetKilled"));
    ResumableUploadStateStore store(false);
    ASSERT_TRUE(store.state(QStringLiteral("/kept")));
    EXPECT_EQ(store.state(QStringLiteral("/kept"))->uploadedOffset, 100);
    EXPECT_FALSE(store.state(QStringLiteral("/lost")));
}

TEST(ResumableUploadStateStore, PreviewsNeverReadOrWriteTheRealDocument)
{
    TempEnvironment env;
    writeFile(documentPath(env), R"({"uploads": {}, "timestamp": "2025-01-01T00:00:00Z"})");
    const QByteArray before = readFile(documentPath(env));
    {
        ResumableUploadStateStore preview(true, 10ms);
        EXPECT_NE(preview.fileURL(), documentPath(env));
        preview.save(upload(QStringLiteral("/p"), 1));
        preview.flushNow();
    }
    EXPECT_EQ(readFile(documentPath(env)), before);
}
