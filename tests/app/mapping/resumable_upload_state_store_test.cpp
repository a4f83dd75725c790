#include "app/mapping/resumable_upload_state_snapshot.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "core/uploads/reconciliation_helpers.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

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

TEST(ResumableUploadStateStore, SavingUnderAnotherPathKeepsTheOldKeyAndRemovalStillWrites)
{
    TempEnvironment env;
    FakeClock clock;
    ResumableUploadStateStore store(false, 20ms);
    store.save(upload(QStringLiteral("/old"), 1));
    UploadState moved = *store.state(QStringLiteral("/old"));
    moved.filePath = QStringLiteral("/new");
    store.save(moved);
    EXPECT_EQ(store.allStates().size(), 2);
    store.flushNow();
    const QByteArray before = readFile(documentPath(env));
    clock.advance(5s);
    store.removeState(QStringLiteral("/nothing-there"));
    QThread::msleep(300);
    EXPECT_NE(readFile(documentPath(env)), before) << "a removal of nothing is written too (new timestamp)";

    store.sync([&] { store.removeStates(store.allStates().keys()); });
    EXPECT_TRUE(store.allStates().isEmpty());
}

TEST(ResumableUploadStateStore, LongBurstOfChangesIsStillWrittenEveryDelay)
{
    TempEnvironment env;
    ResumableUploadStateStore store(false, 200ms);
    QElapsedTimer burst;
    burst.start();
    bool writtenDuringBurst = false;
    for (int i = 0; burst.elapsed() < 1500; ++i) {
        store.save(upload(QStringLiteral("/burst"), i));
        QThread::msleep(20);
        if (burst.elapsed() > 1000 && QFile::exists(documentPath(env)))
            writtenDuringBurst = true;
    }
    EXPECT_TRUE(writtenDuringBurst) << "changes 20 ms apart must not postpone the write forever";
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
    auto* store = new ResumableUploadStateStore(false, 50ms);
    store->save(upload(QStringLiteral("/kept"), 100));
    QThread::msleep(500);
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
