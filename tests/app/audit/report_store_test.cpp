#include "app/audit/store/audit_report_file.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "core/error.h"
#include "core/platform/cross_process_notifier.h"
#include "core/scheduler/audit_job_folder.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;

namespace {

const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

BackupAuditReport report(const QString& id, const QDateTime& completedAt, bool viewed = false)
{
    BackupAuditReport made;
    made.id = id;
    made.snapshotCutoff = completedAt.addSecs(-60);
    made.inventoryCompletedAt = completedAt;
    made.reportCompletedAt = completedAt;
    made.status = BackupAuditReportStatus::empty;
    made.disclaimer = QStringLiteral("d");
    made.viewed = viewed;
    return made;
}

// Counts the cross-process notifications of one name that this process posted, leaving out every other poster.
class OwnAnnouncements : public QObject {
    Q_OBJECT
public:
    explicit OwnAnnouncements(QString name)
        : m_name(std::move(name))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!CrossProcessNotifier::shared().isUsingBus()) {
            CrossProcessNotifier::shared().observe(m_name, this, [this] { ++count; });
            return;
        }
        bus.connect(bus.baseService(), QString::fromLatin1(CrossProcessNotifier::objectPath),
            QString::fromLatin1(CrossProcessNotifier::interfaceName),
            QString::fromLatin1(CrossProcessNotifier::signalName), this, SLOT(onPosted(QString)));
    }
    int count = 0;

private Q_SLOTS:
    void onPosted(const QString& name)
    {
        if (name == m_name)
            ++count;
    }

private:
    QString m_name;
};

class ReportStoreTest : public test::AuditTest {
protected:
    ~ReportStoreTest() override { BackupAuditReportStore::setFileRemoverForTesting({}); }

    QStringList indexIDs()
    {
        QStringList ids;
        const QJsonArray entries = QJsonDocument::fromJson(test::readFile(store().indexURL())).array();
        for (const QJsonValue& entry : entries)
            ids.append(entry[QStringLiteral("id")].toString());
        return ids;
    }

    QStringList publishedIDs()
    {
        store().waitUntilIdle();
        QCoreApplication::processEvents();
        QStringList ids;
        for (const BackupAuditReportSummary& summary : store().summaries())
            ids.append(summary.id);
        return ids;
    }

    void writeReportFile(const BackupAuditReport& stored)
    {
        test::writeFile(store().reportFileURL(stored.id), QJsonDocument(stored.toJson()).toJson());
    }

    test::FakeClock clock { now };
};

} // namespace

TEST_F(ReportStoreTest, AFirstStartHasNoReportsAndWritesNoIndex)
{
    EXPECT_TRUE(publishedIDs().isEmpty());
    EXPECT_FALSE(QFile::exists(store().indexURL()));
    EXPECT_TRUE(QDir(store().inProgressDirectoryURL()).exists());
    EXPECT_EQ(store().indexURL(), env.container() + QStringLiteral("/backup-audit-reports-index.json"));
    EXPECT_EQ(store().reportsDirectoryURL(), env.container() + QStringLiteral("/BackupAuditReports"));
    // The scheduler helper looks for waiting jobs in the same folder.
    EXPECT_EQ(AuditJobFolder::inProgressDirectory(), store().inProgressDirectoryURL());
}

TEST_F(ReportStoreTest, ReportsExactlyNinetyDaysOldSurviveAndOlderOnesExpire)
{
    store().save(report(QStringLiteral("exactly-90"), now.addDays(-90)));
    store().save(report(QStringLiteral("older"), now.addDays(-90).addSecs(-1)));
    store().save(report(QStringLiteral("fresh"), now.addDays(-1)));
    EXPECT_EQ(publishedIDs(), (QStringList { QStringLiteral("fresh"), QStringLiteral("exactly-90") }));
    EXPECT_EQ(indexIDs(), (QStringList { QStringLiteral("fresh"), QStringLiteral("exactly-90") }));
    EXPECT_FALSE(QFile::exists(store().reportFileURL(QStringLiteral("older"))));

    // A day later the 90-day report expires at the next load.
    clock.set(now.addDays(1));
    store().reload();
    EXPECT_EQ(publishedIDs(), QStringList { QStringLiteral("fresh") });
    EXPECT_EQ(indexIDs(), QStringList { QStringLiteral("fresh") });

    clock.set(now.addDays(200));
    store().reload();
    EXPECT_TRUE(publishedIDs().isEmpty());
    EXPECT_FALSE(QFile::exists(store().indexURL()));
}

TEST_F(ReportStoreTest, AnEmptyOrDamagedIndexIsRebuiltFromTheReports)
{
    writeReportFile(report(QStringLiteral("a"), now.addDays(-2)));
    writeReportFile(report(QStringLiteral("b"), now.addDays(-1)));
    test::writeFile(store().reportsDirectoryURL() + QStringLiteral("/broken.json"), "{");
    test::writeFile(store().reportsDirectoryURL() + QStringLiteral("/upper.JSON"),
        QJsonDocument(report(QStringLiteral("upper"), now).toJson()).toJson());
    for (const QByteArray& index : { QByteArray("[]"), QByteArray("not json") }) {
        test::writeFile(store().indexURL(), index);
        store().reload();
        EXPECT_EQ(publishedIDs(), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
        EXPECT_EQ(indexIDs(), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
    }
    EXPECT_TRUE(QFile::exists(store().reportsDirectoryURL() + QStringLiteral("/broken.json")));
}

TEST_F(ReportStoreTest, AStoredReportReadsBackAsTheReportItWasWrittenFrom)
{
    const auto version = [](const char* id, std::optional<qint64> size) {
        return BackupAuditReportVersion { QString::fromLatin1(id), QStringLiteral("Version 1"), QStringLiteral("F"),
            size, now.addDays(-3), BackupAuditEncryptionDisplay::encrypted };
    };
    const BackupAuditReportFile plain { QStringLiteral("F1"), QStringLiteral("a \"quoted\" {name}.txt"), std::nullopt,
        std::nullopt, { version("r1", std::nullopt) } };
    const BackupAuditReportFile placed { QStringLiteral("F2"), QStringLiteral("b.txt"), QStringLiteral("Sub/b.txt"),
        QStringLiteral("/home/ada/Docs/Sub/b.txt"), { version("r2", 12), version("r3", 0) } };
    struct Case {
        const char* name;
        QList<BackupAuditReportBookmark> bookmarks;
    };
    const std::vector<Case> cases {
        { "no bookmark", {} },
        { "a bookmark without files", { BackupAuditReportBookmark { QStringLiteral("Empty"), 0, 0, {} } } },
        { "two bookmarks",
            { BackupAuditReportBookmark { QStringLiteral("Docs"), 2, 3, { plain, placed } },
                BackupAuditReportBookmark { QStringLiteral("Pics\\n"), 1, 1, { plain } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupAuditReport stored = report(QString::fromLatin1(c.name).replace(u' ', u'-'), now);
        stored.frequencyLabel = QStringLiteral("Every week");
        stored.bookmarks = c.bookmarks;
        store().save(stored);
        EXPECT_EQ(store().report(stored.id), stored);
        const QJsonDocument written = QJsonDocument::fromJson(test::readFile(store().reportFileURL(stored.id)));
        EXPECT_EQ(written.object(), stored.toJson());
    }
}

TEST(AuditReportFile, TheCompletionDateIsFoundWhereverTheFileHoldsItOrNotAtAll)
{
    test::TempEnvironment env;
    const QString path = env.path(QStringLiteral("report.json"));
    BackupAuditReport written = report(QStringLiteral("r"), now);
    written.bookmarks = { BackupAuditReportBookmark { QStringLiteral("Docs {\"[\\"), 1, 1,
        { BackupAuditReportFile { QStringLiteral("F"), QStringLiteral("}]\",{"), std::nullopt, std::nullopt,
            { BackupAuditReportVersion { QStringLiteral("v"), QStringLiteral("Version 1"), QStringLiteral("F"), 5, now,
                BackupAuditEncryptionDisplay::unknown } } } } } };
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QDateTime> expected;
    };
    const std::vector<Case> cases {
        { "as written, head first", {}, now },
        { "keys sorted and indented, bookmarks first", QJsonDocument(written.toJson()).toJson(), now },
        { "only nested", R"({"bookmarks":[{"reportCompletedAt":"2026-06-01T12:00:00Z"}]})", std::nullopt },
        { "missing", R"({"id":"r"})", std::nullopt },
        { "not an object", R"(["reportCompletedAt","2026-06-01T12:00:00Z"])", std::nullopt },
        { "cut short", R"({"bookmarks":[{"name":"a"},)", std::nullopt },
        { "fractional seconds", R"({"reportCompletedAt":"2026-06-01T12:00:00.5Z"})", std::nullopt },
        { "a number", R"({"reportCompletedAt":1780315200})", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text.isEmpty())
            AuditReportFile::write(written, path);
        else
            test::writeFile(path, c.text);
        EXPECT_EQ(AuditReportFile::completedAt(path), c.expected);
    }
    EXPECT_EQ(AuditReportFile::completedAt(env.path(QStringLiteral("missing.json"))), std::nullopt);
}

TEST_F(ReportStoreTest, AnExpiredReportThatDoesNotDecodeStays)
{
    // Its date says expired, the rest of it is damaged: it is never pruned.
    const QString damaged = store().reportFileURL(QStringLiteral("damaged"));
    test::writeFile(damaged, R"({"reportCompletedAt":"2020-01-01T00:00:00Z","bookmarks":7})");
    store().save(report(QStringLiteral("expired"), now.addDays(-100)));
    EXPECT_TRUE(QFile::exists(damaged));
    EXPECT_FALSE(QFile::exists(store().reportFileURL(QStringLiteral("expired"))));
}

TEST_F(ReportStoreTest, SavingTheSameIDReplacesItAtTheFront)
{
    store().save(report(QStringLiteral("a"), now.addDays(-3)));
    store().save(report(QStringLiteral("b"), now.addDays(-2)));
    store().save(report(QStringLiteral("a"), now.addDays(-4), true));
    EXPECT_EQ(indexIDs(), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(publishedIDs(), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
    EXPECT_TRUE(store().report(QStringLiteral("a"))->viewed);
}

TEST_F(ReportStoreTest, DeletingAndMarkingViewed)
{
    store().save(report(QStringLiteral("a"), now.addDays(-2)));
    store().save(report(QStringLiteral("b"), now.addDays(-1)));
    store().markViewed(QStringLiteral("a"));
    EXPECT_EQ(publishedIDs(), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
    EXPECT_TRUE(store().report(QStringLiteral("a"))->viewed);
    EXPECT_EQ(store().unviewedCount(), 1);

    // The report file is gone but its summary is still marked.
    QFile::remove(store().reportFileURL(QStringLiteral("b")));
    store().markViewed(QStringLiteral("b"));
    EXPECT_EQ(publishedIDs().size(), 2);
    EXPECT_EQ(store().unviewedCount(), 0);

    store().deleteReport(QStringLiteral("b"));
    EXPECT_EQ(indexIDs(), QStringList { QStringLiteral("a") });
    store().deleteReport(QStringLiteral("a"));
    EXPECT_FALSE(QFile::exists(store().indexURL()));
    EXPECT_TRUE(publishedIDs().isEmpty());
}

TEST_F(ReportStoreTest, ClearingKeepsRunningJobs)
{
    store().save(report(QStringLiteral("a"), now));
    test::writeFile(store().inProgressDirectoryURL() + QStringLiteral("/JOB/job.json"), "{}");
    store().clearAll();
    EXPECT_TRUE(publishedIDs().isEmpty());
    EXPECT_FALSE(QFile::exists(store().indexURL()));
    EXPECT_FALSE(QFile::exists(store().reportFileURL(QStringLiteral("a"))));
    EXPECT_TRUE(QFile::exists(store().inProgressDirectoryURL() + QStringLiteral("/JOB/job.json")));
}

TEST_F(ReportStoreTest, ClearingReportsAFileItCouldNotRemoveAndKeepsItListed)
{
    store().save(report(QStringLiteral("a"), now.addDays(-1)));
    store().save(report(QStringLiteral("stuck"), now));
    const QString stuck = store().reportFileURL(QStringLiteral("stuck"));
    BackupAuditReportStore::setFileRemoverForTesting(
        [stuck](const QString& path) { return path != stuck && QFile::remove(path); });

    EXPECT_THROW(store().clearAll(), Error);
    EXPECT_EQ(publishedIDs(), QStringList { QStringLiteral("stuck") });
    // The next load shows the same list, not an empty one that the file would refill.
    store().reload();
    EXPECT_EQ(publishedIDs(), QStringList { QStringLiteral("stuck") });
}

TEST_F(ReportStoreTest, ClearingFailsWhenTheIndexStaysAndListsWhatTheNextLoadWould)
{
    store().save(report(QStringLiteral("a"), now.addDays(-1)));
    store().save(report(QStringLiteral("b"), now));
    const QString index = store().indexURL();
    BackupAuditReportStore::setFileRemoverForTesting(
        [index](const QString& path) { return path != index && QFile::remove(path); });

    EXPECT_THROW(store().clearAll(), Error);
    const QStringList listed = publishedIDs();
    store().reload();
    EXPECT_EQ(publishedIDs(), listed);
    EXPECT_EQ(listed, (QStringList { QStringLiteral("b"), QStringLiteral("a") }))
        << "the index that stayed still lists both";
}

TEST_F(ReportStoreTest, AnotherStoreOfTheSameFilesReloadsOnTheChangeNotification)
{
    BackupAuditReportStore other(env.container());
    store().save(report(QStringLiteral("a"), now));
    EXPECT_TRUE(QTest::qWaitFor(
        [&other] {
            other.waitUntilIdle();
            return other.summaries().size() == 1;
        },
        5000));
}

// The window and a headless audit run each keep a store over the same files: reports both save at the same time,
// and a load rebuilding a missing index meanwhile, leave every report listed.
TEST_F(ReportStoreTest, ReportsTwoStoresSaveAtOnceAreAllListed)
{
    constexpr int perStore = 40;
    BackupAuditReportStore other(env.container());
    const auto saveMany = [](BackupAuditReportStore& target, const QString& prefix) {
        for (int i = 0; i < perStore; ++i)
            target.save(report(prefix + QString::number(i), now.addSecs(i)));
    };
    std::thread first([&] { saveMany(store(), QStringLiteral("window-")); });
    std::thread second([&] { saveMany(other, QStringLiteral("headless-")); });
    // A third store starts while the index may be missing and rebuilds it from the files it finds.
    BackupAuditReportStore rebuilding(env.container());
    first.join();
    second.join();
    rebuilding.waitUntilIdle();
    other.waitUntilIdle();

    // The reports each list leaves out, named.
    const auto missingFrom = [](const QStringList& ids) {
        QStringList missing;
        for (int i = 0; i < perStore; ++i) {
            for (const QString& prefix : { QStringLiteral("window-"), QStringLiteral("headless-") }) {
                if (!ids.contains(prefix + QString::number(i)))
                    missing.append(prefix + QString::number(i));
            }
        }
        return missing.join(QStringLiteral(", ")).toStdString();
    };
    EXPECT_EQ(missingFrom(indexIDs()), "");
    EXPECT_EQ(indexIDs().size(), 2 * perStore);
    store().reload();
    EXPECT_EQ(missingFrom(publishedIDs()), "");
}

// An expired report that cannot be removed once made every store announce a change at every load, on which every
// store (this one included) loaded again: hundreds of loads a second, for ever.
TEST_F(ReportStoreTest, AnExpiredReportThatCannotBeRemovedIsLoggedOnceAndAnnouncesNothing)
{
    BackupAuditReportStore other(env.container());
    const QString stuck = store().reportFileURL(QStringLiteral("stuck"));
    BackupAuditReportStore::setFileRemoverForTesting(
        [stuck](const QString& path) { return path != stuck && QFile::remove(path); });
    // Test programs running beside this one post the same name on the shared session bus: count this process's own.
    OwnAnnouncements counter(BackupAuditReportStore::changeNotificationName);
    const int& announcements = counter.count;
    store().save(report(QStringLiteral("fresh"), now));
    store().save(report(QStringLiteral("stuck"), now.addDays(-30)));
    ASSERT_TRUE(QTest::qWaitFor([&announcements] { return announcements >= 2; }, 5000));
    const qsizetype mark = logMark();

    // Seventy days on, only "stuck" has passed the ninety days.
    clock.set(now.addDays(70));
    for (int load = 0; load < 3; ++load) {
        store().reload();
        other.reload();
    }
    QTest::qWait(1000);
    store().waitUntilIdle();
    other.waitUntilIdle();

    // The two saves, and nothing since.
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(logSince(mark).count(QStringLiteral("Could not remove the expired audit report")), 1)
        << logSince(mark).toStdString();
    EXPECT_TRUE(QFile::exists(stuck));
    EXPECT_EQ(publishedIDs(), (QStringList { QStringLiteral("fresh"), QStringLiteral("stuck") }));
}

#include "report_store_test.moc"
