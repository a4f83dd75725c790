#include "core/platform/cross_process_notifier.h"
#include "core/reports/reports_store.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

const QDateTime fixedNow(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);

BackupReport makeReport(const QString& notes, QDateTime createdAt = fixedNow, bool viewed = false)
{
    return BackupReport(QUuid::createUuid(), std::move(createdAt), true, 1, 0, 0, {}, { QStringLiteral("/data") },
        notes, viewed, ReportKind::backup, std::nullopt, std::nullopt);
}

QJsonArray readArray(const QString& path)
{
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path));
    return document.array();
}

QStringList notesInFile(const QString& path)
{
    QStringList notes;
    for (const QJsonValue& entry : readArray(path))
        notes.append(entry.toObject().value(QStringLiteral("notes")).toString());
    return notes;
}

QStringList notesOf(const QList<BackupReport>& reports)
{
    QStringList notes;
    for (const BackupReport& report : reports)
        notes.append(report.notes().value_or(QString()));
    return notes;
}

void writeReports(const QString& path, const QList<BackupReport>& reports)
{
    QJsonArray entries;
    for (const BackupReport& report : reports)
        entries.append(report.toJson());
    writeFile(path, QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// Changes whenever the file is replaced (atomic saves rename a new file over the old one).
qint64 fileIdentity(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.st_ino);
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

class ReportsStoreTest : public tarnwick::test::TempEnvironmentTest {
protected:
    QString file() const { return env.container() + QStringLiteral("/reports.json"); }

    // Counts the store's publications from now on.
    class Publications {
    public:
        explicit Publications(ReportsStore& store)
        {
            QObject::connect(&store, &ReportsStore::reportsChanged, &m_context, [this] { ++m_count; });
        }
        int count() const { return m_count; }

    private:
        QObject m_context;
        int m_count = 0;
    };

    // Waits until the store has handed over its first load.
    static void waitForLoad(ReportsStore& store, int publications = 1)
    {
        int seen = 0;
        QObject context;
        QObject::connect(&store, &ReportsStore::reportsChanged, &context, [&] { ++seen; });
        ASSERT_TRUE(waitFor([&] { return seen >= publications; }));
    }

    // Retention is measured against this clock, never the wall clock.
    tarnwick::test::FakeClock clock { fixedNow };
};

} // namespace

TEST_F(ReportsStoreTest, KeepsTheNewestFiftyNewestFirst)
{
    ReportsStore store(file());
    for (int i = 1; i <= 51; ++i)
        store.add(makeReport(QString::number(i)));
    const QStringList stored = notesInFile(file());
    ASSERT_EQ(stored.size(), 50);
    EXPECT_EQ(stored.first(), QStringLiteral("51"));
    EXPECT_EQ(stored.last(), QStringLiteral("2")); // the earliest insertion went
    EXPECT_TRUE(waitFor([&] { return store.reports().size() == 50 && store.reports().first().notes() == u"51"; }));
    EXPECT_EQ(store.unviewedCount(), 50);
}

TEST_F(ReportsStoreTest, OrderIsByInsertionNotByDate)
{
    ReportsStore store(file());
    store.add(makeReport(QStringLiteral("newer"), fixedNow));
    store.add(makeReport(QStringLiteral("older"), fixedNow.addDays(-3)));
    EXPECT_EQ(notesInFile(file()), (QStringList { QStringLiteral("older"), QStringLiteral("newer") }));
}

TEST_F(ReportsStoreTest, ReportsPastTheRetentionGoAndTheCutoffInstantStays)
{
    ReportsStore store(file());
    int posts = 0;
    QObject context;
    CrossProcessNotifier::shared().observe(ReportsStore::changeNotificationName, &context, [&] { ++posts; });

    store.add(makeReport(QStringLiteral("at cutoff"), fixedNow.addDays(-90)));
    store.add(makeReport(QStringLiteral("just before"), fixedNow.addDays(-90).addMSecs(-1)));
    EXPECT_EQ(notesInFile(file()), QStringList { QStringLiteral("at cutoff") });

    // Inserted and removed in one call, yet the file is still rewritten and the change still posted.
    const qint64 before = fileIdentity(file());
    store.add(makeReport(QStringLiteral("91 days"), fixedNow.addDays(-91)));
    EXPECT_NE(fileIdentity(file()), before);
    EXPECT_EQ(notesInFile(file()), QStringList { QStringLiteral("at cutoff") });
    EXPECT_TRUE(waitFor([&] { return posts >= 3; }));
}

TEST_F(ReportsStoreTest, LoadingSixtyTrimsToFiftyOnceAndThenStops)
{
    QList<BackupReport> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(makeReport(QString::number(i)));
    writeReports(file(), sixty);

    ReportsStore store(file());
    const Publications published(store);
    // The first publication is the trimmed load, the second the reload that its save's notice causes.
    ASSERT_TRUE(waitFor([&] { return published.count() >= 1; }));
    EXPECT_EQ(store.reports().size(), 50);
    EXPECT_EQ(notesInFile(file()).size(), 50);
    EXPECT_EQ(store.reports().first().notes(), QStringLiteral("0"));

    // That reload finds nothing more to prune and writes nothing.
    const qint64 afterTrim = fileIdentity(file());
    ASSERT_TRUE(waitFor([&] { return published.count() >= 2; }));
    EXPECT_EQ(fileIdentity(file()), afterTrim);
}

TEST_F(ReportsStoreTest, MarkingWritesOnlyWhenItMust)
{
    writeReports(file(), { makeReport(QStringLiteral("a"), fixedNow, true) });
    ReportsStore store(file());
    waitForLoad(store);
    const qint64 initial = fileIdentity(file());

    store.markAllViewed(); // all viewed already
    store.setViewed(QUuid::createUuid(), false); // unknown id
    EXPECT_EQ(fileIdentity(file()), initial);

    const QUuid id = store.reports().first().id();
    store.setViewed(id, true); // the value it already has: still written
    const qint64 rewritten = fileIdentity(file());
    EXPECT_NE(rewritten, initial);

    store.add(makeReport(QStringLiteral("b")));
    ASSERT_TRUE(waitFor([&] { return store.unviewedCount() == 1; }));
    store.markAllViewed();
    EXPECT_TRUE(waitFor([&] { return store.unviewedCount() == 0; }));
    for (const QJsonValue& entry : readArray(file()))
        EXPECT_TRUE(entry.toObject().value(QStringLiteral("viewed")).toBool());
}

TEST_F(ReportsStoreTest, ClearingAnEmptyHistoryStillWritesAnEmptyArray)
{
    ReportsStore store(file());
    store.clearAll();
    EXPECT_EQ(readFile(file()), QByteArray("[]"));
}

TEST_F(ReportsStoreTest, AnUnreadableEntryIsSkippedAndTheRestSurvivesTheNextSave)
{
    QList<BackupReport> good { makeReport(QStringLiteral("first")), makeReport(QStringLiteral("third")) };
    QJsonArray entries { good[0].toJson() };
    QJsonObject bad = makeReport(QStringLiteral("second")).toJson();
    bad.insert(QStringLiteral("kind"), QStringLiteral("sync")); // written by some newer version
    entries.append(bad);
    entries.append(good[1].toJson());
    writeFile(file(), QJsonDocument(entries).toJson(QJsonDocument::Compact));

    testing::internal::CaptureStdout();
    {
        ReportsStore store(file());
        waitForLoad(store);
        EXPECT_EQ(notesOf(store.reports()), (QStringList { QStringLiteral("first"), QStringLiteral("third") }));
        store.add(makeReport(QStringLiteral("new")));
    }
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[ReportsStore] Skipped unreadable report at index 1"), std::string::npos) << output;
    EXPECT_EQ(
        notesInFile(file()), (QStringList { QStringLiteral("new"), QStringLiteral("first"), QStringLiteral("third") }));
}

TEST_F(ReportsStoreTest, AFileThatIsNotJsonReadsEmptyAndIsReplacedByTheNextAdd)
{
    writeFile(file(), "[{\"id\": truncated");
    ReportsStore store(file());
    waitForLoad(store);
    EXPECT_TRUE(store.reports().isEmpty());
    store.add(makeReport(QStringLiteral("only")));
    EXPECT_EQ(notesInFile(file()), QStringList { QStringLiteral("only") });
}

TEST_F(ReportsStoreTest, AFailedSaveKeepsTheReportForTheNextSave)
{
    const QString blocked = env.path(QStringLiteral("blocker"));
    writeFile(blocked, "a file where the folder should be");
    const QString path = blocked + QStringLiteral("/reports.json");

    testing::internal::CaptureStdout();
    ReportsStore store(path);
    store.add(makeReport(QStringLiteral("kept")));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[ReportsStore] Failed to save reports to " + path.toStdString() + ": "), std::string::npos)
        << output;

    // No events are processed in between: a reload (another store's save) would read the missing file as empty.
    QFile::remove(blocked);
    QDir().mkpath(blocked);
    store.add(makeReport(QStringLiteral("next")));
    EXPECT_EQ(notesInFile(path), (QStringList { QStringLiteral("next"), QStringLiteral("kept") }));
    EXPECT_TRUE(waitFor([&] { return store.reports().size() == 2; }));
}

TEST_F(ReportsStoreTest, TheSavingStoreReloadsWhatItWrote)
{
    ReportsStore store(file());
    waitForLoad(store);
    int publications = 0;
    QObject context;
    QObject::connect(&store, &ReportsStore::reportsChanged, &context, [&] { ++publications; });
    store.add(makeReport(QStringLiteral("x")));
    EXPECT_TRUE(waitFor([&] { return publications >= 2; }));
    EXPECT_EQ(notesOf(store.reports()), QStringList { QStringLiteral("x") });
}

TEST_F(ReportsStoreTest, AddAsyncStoresOffTheCallingThread)
{
    ReportsStore store(file());
    tarnwick::test::runTask(store.addAsync(makeReport(QStringLiteral("async"))));
    EXPECT_EQ(notesInFile(file()), QStringList { QStringLiteral("async") });
}

TEST_F(ReportsStoreTest, LivesInTheContainerOrFallsBackToDocuments)
{
    EXPECT_EQ(ReportsStore::defaultStoreURL(), file());

    const QString blocked = env.path(QStringLiteral("not-a-folder"));
    writeFile(blocked, "x");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(blocked + QStringLiteral("/container")));
    EXPECT_TRUE(
        ReportsStore::defaultStoreURL().endsWith(QStringLiteral("/Library/Application Support/Tarnwick/reports.json")));
    EXPECT_TRUE(ReportsStore::defaultStoreURL().startsWith(env.home()));
}

TEST_F(ReportsStoreTest, APreviewStoreNeverReadsTheDiskButWritesItsOwnFile)
{
    env.set("ENABLE_PREVIEWS", "1");
    const QString path = ReportsStore::defaultStoreURL();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/reports_preview.json")));
    EXPECT_FALSE(path.startsWith(env.container()));
    writeReports(path, { makeReport(QStringLiteral("on disk")) });

    ReportsStore store;
    store.add(makeReport(QStringLiteral("preview")));
    // Had the store read the file, the report on disk would follow the new one.
    EXPECT_TRUE(waitFor([&] { return notesOf(store.reports()) == QStringList { QStringLiteral("preview") }; }));
    EXPECT_EQ(notesInFile(path), QStringList { QStringLiteral("preview") });
    QFile::remove(path);
}

TEST_F(ReportsStoreTest, OnlyEnablePreviewsSetToOneMakesAPreviewStore)
{
    struct Case {
        const char* variable;
        const char* value;
    };
    const std::vector<Case> notPreviews {
        { "ENABLE_PREVIEWS", "0" },
        { "ENABLE_PREVIEWS", "true" },
        { "XCODE_RUNNING_FOR_PREVIEWS", "1" },
        { "XCODE_RUNNING_FOR_PLAYGROUNDS", "1" },
        { "XPC_SERVICE_NAME", "com.apple.dt.Xcode.Previews" },
    };
    for (const Case& c : notPreviews) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        tarnwick::test::TempEnvironment scoped;
        qunsetenv("ENABLE_PREVIEWS");
        scoped.set(c.variable, c.value);
        EXPECT_EQ(ReportsStore::defaultStoreURL(), scoped.container() + QStringLiteral("/reports.json"));
    }

    const QString applicationName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("TarnwickPreview"));
    EXPECT_EQ(ReportsStore::defaultStoreURL(), file());
    QCoreApplication::setApplicationName(applicationName);
}

TARNWICK_CHILD_PROCESS(addReports)
{
    const tarnwick::test::FakeClock clock(fixedNow);
    ReportsStore store(args.at(0));
    const int count = args.at(2).toInt();
    for (int i = 0; i < count; ++i)
        store.add(makeReport(args.at(1) + QString::number(i)));
    return 0;
}

TEST_F(ReportsStoreTest, AnotherProcessAddingMakesThisStoreReload)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    ReportsStore store(file());
    waitForLoad(store);
    ASSERT_EQ(tarnwick::test::runChild(
                  QStringLiteral("addReports"), { file(), QStringLiteral("child-"), QStringLiteral("1") }),
        0);
    EXPECT_TRUE(waitFor([&] { return notesOf(store.reports()) == QStringList { QStringLiteral("child-0") }; }));
}

TEST_F(ReportsStoreTest, TwoProcessesWritingAtOnceNeverLeaveADamagedFile)
{
    auto first = tarnwick::test::startChild(
        QStringLiteral("addReports"), { file(), QStringLiteral("a-"), QStringLiteral("40") });
    auto second = tarnwick::test::startChild(
        QStringLiteral("addReports"), { file(), QStringLiteral("b-"), QStringLiteral("40") });

    // Every read while they write must see a whole, decodable history.
    int reads = 0;
    while (first->state() != QProcess::NotRunning || second->state() != QProcess::NotRunning) {
        const QByteArray bytes = readFile(file());
        if (!bytes.isEmpty()) {
            QJsonParseError error {};
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
            ASSERT_TRUE(document.isArray());
            for (const QJsonValue& entry : document.array())
                ASSERT_NO_THROW(BackupReport::fromJson(entry));
            ++reads;
        }
        first->waitForFinished(5);
        second->waitForFinished(5);
    }
    for (QProcess* child : { first.get(), second.get() }) {
        ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child->exitCode(), 0);
    }
    EXPECT_GT(reads, 0);

    const QStringList stored = notesInFile(file());
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_LE(stored.size(), ReportsStore::maxReports);
    // The last writer's own last report heads whatever it wrote.
    EXPECT_TRUE(stored.first() == u"a-39" || stored.first() == u"b-39") << stored.first().toStdString();
    // No temporary files are left behind.
    EXPECT_EQ(QDir(env.container()).entryList({ QStringLiteral("reports.json*") }, QDir::Files).size(), 1);
}

TEST_F(ReportsStoreTest, TwoProcessesAddingAtOnceLoseNoReport)
{
    // No event loop runs in the children, so neither reloads from the other's notices: only the lock and the re-read
    // under it keep the other's reports.
    auto first = tarnwick::test::startChild(
        QStringLiteral("addReports"), { file(), QStringLiteral("a-"), QStringLiteral("20") });
    auto second = tarnwick::test::startChild(
        QStringLiteral("addReports"), { file(), QStringLiteral("b-"), QStringLiteral("20") });
    ASSERT_EQ(tarnwick::test::waitForChild(*first), 0);
    ASSERT_EQ(tarnwick::test::waitForChild(*second), 0);

    const QStringList stored = notesInFile(file());
    ASSERT_EQ(stored.size(), 40);
    for (const QString& prefix : { QStringLiteral("a-"), QStringLiteral("b-") }) {
        SCOPED_TRACE(prefix.toStdString());
        QStringList own = stored.filter(QRegularExpression(QStringLiteral("^") + prefix));
        QStringList expected;
        for (int i = 19; i >= 0; --i)
            expected.append(prefix + QString::number(i));
        EXPECT_EQ(own, expected) << "each process's reports, all of them, newest first";
    }
}

// The temporary file of an atomic save is named after the store's file with a few characters added: a file name at
// the length limit can be read but never replaced, whoever runs the test.
TEST_F(ReportsStoreTest, AClearThatCannotBeSavedFailsAndLeavesTheHistoryAsTheNextStartReadsIt)
{
    const QString path = env.path(QString(250, u'r') + QStringLiteral(".json"));
    writeReports(path, { makeReport(QStringLiteral("one")), makeReport(QStringLiteral("two")) });
    testing::internal::CaptureStdout();
    {
        ReportsStore store(path);
        waitForLoad(store);
        EXPECT_FALSE(store.clearAll());
        QTest::qWait(50);
        EXPECT_EQ(notesOf(store.reports()), (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
        // Nor is the clear kept to be written later: the next change, failing too, still shows both.
        store.markAllViewed();
        QTest::qWait(50);
        EXPECT_EQ(store.reports().size(), 2);
    }
    testing::internal::GetCapturedStdout();
    ReportsStore nextStart(path);
    waitForLoad(nextStart);
    EXPECT_EQ(notesOf(nextStart.reports()), (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
}

TEST_F(ReportsStoreTest, AClearThatIsSavedSucceeds)
{
    writeReports(file(), { makeReport(QStringLiteral("one")) });
    ReportsStore store(file());
    waitForLoad(store);
    EXPECT_TRUE(store.clearAll());
    EXPECT_TRUE(waitFor([&] { return store.reports().isEmpty(); }));
    EXPECT_EQ(readFile(file()), QByteArray("[]"));
}
