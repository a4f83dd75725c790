// The scheduled backup with the real programs: tarnwick --run-backup against the fake cloud, with a Google account
// signed in as a returning user (kept in the keyring) and folders selected as the application keeps them. Runs in a
// private keyring and session bus (ctest's app.RunBackup), each test in a container and runtime folder of its own;
// without a keyring the tests are skipped. The headless audit report runs on the same footing, also beside the
// scheduler helper and a backup.

#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/fake_cloud_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tarnwick;

namespace {

const QString account = QStringLiteral("e2e-ada");
const QString clientID = QStringLiteral("tarnwick-e2e.apps.googleusercontent.com");

struct RemoteFile {
    QString path;
    qint64 size = 0;
};

// Every file below the backup root folder, with its path under that folder.
void collectFiles(const QJsonObject& item, const QString& prefix, QList<RemoteFile>& files)
{
    const QString path = prefix.isEmpty() ? item.value(QStringLiteral("name")).toString()
                                          : prefix + u'/' + item.value(QStringLiteral("name")).toString();
    if (!item.value(QStringLiteral("folder")).toBool()) {
        files.append({ path, item.value(QStringLiteral("size")).toInteger() });
        return;
    }
    for (const QJsonValue& child : item.value(QStringLiteral("children")).toArray())
        collectFiles(child.toObject(), path, files);
}

class RunBackupProgram : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_KEYRING"))
            GTEST_SKIP() << "needs a private keyring (ctest runs this as app.RunBackup)";
        runtime = env.path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        cloud = std::make_unique<test::FakeCloudProcess>();
        cloud->control("POST", QStringLiteral("/accounts"),
            { { QStringLiteral("id"), account }, { QStringLiteral("email"), QStringLiteral("ada@example.com") },
                { QStringLiteral("name"), QStringLiteral("Ada Lovelace") } });
        const QStringList scopes { QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
            test::FakeCloudProcess::driveAppDataScope, test::FakeCloudProcess::driveFileScope };
        const QJsonObject tokens
            = cloud
                  ->control("POST", QStringLiteral("/tokens"),
                      { { QStringLiteral("account"), account }, { QStringLiteral("clientId"), clientID },
                          { QStringLiteral("scopes"), QJsonArray::fromStringList(scopes) } })
                  .json();
        QStringList arguments { QStringLiteral("sign-in-google"), QStringLiteral("--user-id"), account,
            QStringLiteral("--email"), QStringLiteral("ada@example.com"), QStringLiteral("--refresh-token"),
            tokens.value(QStringLiteral("refreshToken")).toString() };
        for (const QString& scope : scopes)
            arguments << QStringLiteral("--scope") << scope;
        ASSERT_EQ(demoState(arguments), 0);
    }

    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TARNWICK_ENDPOINTS"), cloud->endpointsFile());
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_GIDClientID"), clientID);
        return environment;
    }

    int demoState(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(childEnvironment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TARNWICK_DEMO_STATE_BINARY), arguments);
        if (!process.waitForFinished(30000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString folderWith(const QString& name, const std::map<QString, qint64>& files)
    {
        const QString folder = env.path(name);
        for (const auto& [relative, size] : files) {
            const QString path = folder + u'/' + relative;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(size, char('a' + relative.size() % 26)));
        }
        EXPECT_EQ(demoState({ QStringLiteral("select-folder"), folder }), 0);
        return folder;
    }

    // `otherRuntime`: a launch that cannot see the running copy (another session), so the lock decides.
    std::unique_ptr<QProcess> startBackup(const QString& otherRuntime = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = childEnvironment();
        if (!otherRuntime.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--run-backup") });
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Runs a backup to its end: its exit code (-1 when it did not end in time) and its standard output.
    std::pair<int, QString> runBackup(int timeoutMs = 120000, const QString& otherRuntime = {})
    {
        std::unique_ptr<QProcess> process = startBackup(otherRuntime);
        const bool finished = process->waitForFinished(timeoutMs);
        const QString output = QString::fromUtf8(process->readAll());
        if (!finished) {
            process->kill();
            process->waitForFinished(5000);
            return { -1, output };
        }
        return { process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1, output };
    }

    QList<RemoteFile> remoteFiles() const
    {
        const QJsonObject tree
            = cloud
                  ->control(
                      "GET", QStringLiteral("/drive/accounts/") + account + QStringLiteral("/tree?space=appDataFolder"))
                  .json();
        QList<RemoteFile> files;
        for (const QJsonValue& child : tree.value(QStringLiteral("children")).toArray()) {
            if (child.toObject().value(QStringLiteral("name")).toString() == QLatin1String("TarnwickBackup"))
                collectFiles(child.toObject(), QString(), files);
        }
        return files;
    }

    // Requests of every upload route, of any kind.
    int uploadRequests() const
    {
        const QJsonObject requests = cloud->counters().value(QStringLiteral("requests")).toObject();
        int count = 0;
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (it.key().startsWith(QLatin1String("drive.upload")))
                count += it.value().toInt();
        }
        return count;
    }

    QJsonArray reports() const
    {
        QFile file(env.container() + QStringLiteral("/reports.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // Starts a program of the build with this test's environment; it is stopped when the test ends.
    QProcess* startProgram(const QString& program, const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(childEnvironment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        programs.push_back(std::move(process));
        return programs.back().get();
    }

    void TearDown() override
    {
        for (auto& process : programs) {
            if (process->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(process->processId()), SIGTERM);
            if (!process->waitForFinished(20000))
                process->kill();
        }
    }

    QString log(const QString& name) const
    {
        return QString::fromUtf8(test::readFile(env.container() + QStringLiteral("/Logs/") + name));
    }
    bool waitForLog(const QString& name, const QString& text, int timeoutMs = 60000) const
    {
        return QTest::qWaitFor([&] { return log(name).contains(text); }, timeoutMs);
    }

    SharedDefaults preferences() const { return SharedDefaults(env.container() + QStringLiteral("/preferences.json")); }

    // A weekly audit report that is due now, under a daily backup schedule.
    void scheduleAudits() const
    {
        preferences().apply({ { QStringLiteral("auditReports.enabled"), true },
            { QStringLiteral("auditReports.frequency"), QStringLiteral("weekly") },
            { QStringLiteral("scheduler.mode"), QStringLiteral("Daily") } });
    }

    // Every listing of a file's revisions waits `stallMs` before its answer, so an audit stays in its revisions pass.
    int slowRevisions(int stallMs) const
    {
        return cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
            { QStringLiteral("stallMs"), stallMs }, { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("/drive/v3/files/*/revisions") },
            { QStringLiteral("count"), -1 } });
    }

    // Enough files for several batches of an audit's revisions pass.
    static std::map<QString, qint64> manyFiles()
    {
        std::map<QString, qint64> files;
        for (int index = 0; index < 24; ++index)
            files[QStringLiteral("note-%1.txt").arg(index)] = 100 + index;
        return files;
    }

    QJsonArray auditSummaries() const
    {
        return QJsonDocument::fromJson(
            test::readFile(env.container() + QStringLiteral("/backup-audit-reports-index.json")))
            .array();
    }

    QString runtime;
    std::unique_ptr<test::FakeCloudProcess> cloud;
    std::vector<std::unique_ptr<QProcess>> programs;
};

TEST_F(RunBackupProgram, TwoFoldersGoUpAndTheReportCountsWhatTheCloudReceived)
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 300000 },
            { QStringLiteral("taxes/receipts/a.png"), 5000 } });
    folderWith(
        QStringLiteral("Music"), { { QStringLiteral("song.ogg"), 900000 }, { QStringLiteral("lyrics.txt"), 40 } });

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QList<RemoteFile> files = remoteFiles();
    EXPECT_EQ(files.size(), 5);
    QStringList paths;
    for (const RemoteFile& file : files)
        paths << file.path;
    EXPECT_TRUE(paths.contains(QStringLiteral("TarnwickBackup/Documents/taxes/receipts/a.png")))
        << paths.join(u' ').toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("TarnwickBackup/Music/song.ogg"))) << paths.join(u' ').toStdString();

    ASSERT_EQ(reports().size(), 1);
    const QJsonObject first = reports().first().toObject();
    EXPECT_TRUE(first.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("uploadedFileCount")).toInt(), files.size());
    EXPECT_EQ(first.value(QStringLiteral("failedFileCount")).toInt(), 0);
    EXPECT_EQ(first.value(QStringLiteral("includedFolders")).toArray().size(), 2);

    // The next run finds everything unchanged and sends no file again.
    const int uploadsBefore = uploadRequests();
    const auto [again, againOutput] = runBackup();
    EXPECT_EQ(again, 0) << againOutput.toStdString();
    EXPECT_TRUE(againOutput.contains(QStringLiteral("All up to date"))) << againOutput.toStdString();
    EXPECT_EQ(remoteFiles().size(), 5);
    EXPECT_EQ(uploadRequests(), uploadsBefore);
    const QJsonObject second = reports().first().toObject();
    EXPECT_EQ(second.value(QStringLiteral("uploadedFileCount")).toInt(), 0);
    EXPECT_EQ(second.value(QStringLiteral("unchangedFileCount")).toInt(), 5);
}

TEST_F(RunBackupProgram, SecondRunWhileOneIsGoingExitsAtOnceAsBusy)
{
    std::map<QString, qint64> files;
    for (int index = 0; index < 12; ++index)
        files[QStringLiteral("file-%1.bin").arg(index)] = 20000;
    folderWith(QStringLiteral("Slow"), files);
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 700 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });

    std::unique_ptr<QProcess> first = startBackup();
    const QString headlessLog = env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::readFile(headlessLog).contains("Acquired backup lock; starting headless backup"); }, 30000));

    // A second launch in the same session hands its request to the running copy and ends at once.
    QElapsedTimer clock;
    clock.start();
    const auto [handedOver, handedOverOutput] = runBackup(20000);
    EXPECT_EQ(handedOver, 0) << handedOverOutput.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);

    // One that cannot reach it finds the backup lock taken and ends at once too.
    const QString otherRuntime = env.path(QStringLiteral("other-runtime"));
    QDir().mkpath(otherRuntime);
    QFile::setPermissions(otherRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    clock.restart();
    const auto [status, output] = runBackup(20000, otherRuntime);
    EXPECT_EQ(status, 0);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(output.contains(QStringLiteral("Backup already in progress"))) << output.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running) << "the first run ended too early for this test";

    ASSERT_TRUE(first->waitForFinished(120000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(remoteFiles().size(), 12);
    // Only the run that held the lock wrote a report.
    EXPECT_EQ(reports().size(), 1);
}

TEST_F(RunBackupProgram, RunKilledMidwayIsCompletedByTheNextWithoutDuplicates)
{
    std::map<QString, qint64> files;
    for (int index = 0; index < 16; ++index)
        files[QStringLiteral("part-%1.bin").arg(index, 2, 10, QChar(u'0'))] = 300000;
    folderWith(QStringLiteral("Big"), files);
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 400 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });

    std::unique_ptr<QProcess> first = startBackup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return remoteFiles().size() >= 2; }, 60000));
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished(10000);
    const qsizetype beforeRerun = remoteFiles().size();
    EXPECT_LT(beforeRerun, 16) << "the run ended before it could be interrupted";

    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QList<RemoteFile> after = remoteFiles();
    QStringList paths;
    for (const RemoteFile& file : after) {
        paths << file.path;
        EXPECT_EQ(file.size, 300000) << file.path.toStdString();
    }
    paths.removeDuplicates();
    EXPECT_EQ(after.size(), 16);
    EXPECT_EQ(paths.size(), 16);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt()
            + report.value(QStringLiteral("unchangedFileCount")).toInt(),
        16);
}

TEST_F(RunBackupProgram, SignInThatCannotBeRestoredIsReportedAsAFailedBackup)
{
    cloud->control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("account"), account } });
    cloud->control("POST", QStringLiteral("/reset"));
    folderWith(QStringLiteral("Photos"), { { QStringLiteral("cat.jpg"), 100 } });
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Auth failed to restore. Aborting."))) << output.toStdString();
    ASSERT_EQ(reports().size(), 1);
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(report.value(QStringLiteral("failedFiles"))
                    .toArray()
                    .first()
                    .toString()
                    .contains(QStringLiteral("Not signed in to Google Drive")));
}

// The same backup in the window: a request forwarded to the running program reaches the backup screen's view model,
// which runs it in the foreground through the same folder pipeline.
TEST_F(RunBackupProgram, ARunningWindowBacksUpItsFoldersInTheForeground)
{
    folderWith(QStringLiteral("Letters"), { { QStringLiteral("a.txt"), 100 }, { QStringLiteral("old/b.txt"), 2000 } });
    QProcess window;
    window.setProcessEnvironment(childEnvironment());
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start(QStringLiteral(TARNWICK_BINARY), {});
    ASSERT_TRUE(window.waitForStarted(10000));
    const QString log = env.container() + QStringLiteral("/Logs/Tarnwick.log");
    auto logged = [&log](const QString& text) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text);
    };
    // The backup screen's view model registers with the application once the window has built it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("[FileMappingStore] Initialized")); }, 30000));
    QTest::qWait(3000);

    const auto [status, output] = runBackup(30000);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return logged(QStringLiteral("[BackupViewModel] Backup finished: uploaded=2")); }, 60000))
        << [&log] {
               QFile file(log);
               file.open(QIODevice::ReadOnly);
               return file.readAll().toStdString();
           }();
    QStringList paths;
    for (const RemoteFile& file : remoteFiles())
        paths << file.path;
    paths.sort();
    EXPECT_EQ(paths,
        (QStringList {
            QStringLiteral("TarnwickBackup/Letters/a.txt"), QStringLiteral("TarnwickBackup/Letters/old/b.txt") }));
    window.terminate();
    window.waitForFinished(15000);
}

TEST_F(RunBackupProgram, AHeadlessAuditReportListsWhatTheBackupHolds)
{
    folderWith(QStringLiteral("Documents"),
        { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
    ASSERT_EQ(runBackup().first, 0);
    {
        SharedDefaults defaults(env.container() + QStringLiteral("/preferences.json"));
        defaults.apply({ { QStringLiteral("auditReports.enabled"), true },
            { QStringLiteral("auditReports.frequency"), QStringLiteral("weekly") },
            { QStringLiteral("scheduler.mode"), QStringLiteral("Daily") } });
    }

    QProcess audit;
    audit.setProcessEnvironment(childEnvironment());
    audit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    audit.start(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    ASSERT_TRUE(audit.waitForFinished(120000));
    EXPECT_EQ(audit.exitCode(), 0);

    QFile index(env.container() + QStringLiteral("/backup-audit-reports-index.json"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonArray summaries = QJsonDocument::fromJson(index.readAll()).array();
    ASSERT_EQ(summaries.size(), 1);
    const QJsonObject summary = summaries.at(0).toObject();
    EXPECT_EQ(summary.value(QStringLiteral("totalFiles")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("totalVersions")).toInt(), 2);
    EXPECT_EQ(summary.value(QStringLiteral("totalBookmarks")).toInt(), 1);
}

// A scheduled backup falls due while a headless audit runs. The helper signals the running program, which has no
// window and so no backup screen: it runs the backup itself, under the backup lock, records the run for the helper,
// and ends only once both jobs are done. It used to drop the request, while the helper had already recorded the run.
TEST_F(RunBackupProgram, ABackupDueWhileAHeadlessAuditRunsIsRunByThatProcess)
{
    const QString folder = folderWith(QStringLiteral("Documents"), manyFiles());
    ASSERT_EQ(runBackup().first, 0);
    test::writeFile(folder + QStringLiteral("/new.txt"), QByteArray(500, 'n'));
    // The backup's upload outlasts a batch of the audit, which then pauses for it.
    cloud->addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 6000 },
        { QStringLiteral("path"), QStringLiteral("/upload/*") }, { QStringLiteral("count"), -1 } });
    scheduleAudits();
    // Hourly and never run: due at the helper's first check.
    preferences().apply({ { QStringLiteral("scheduler.mode"), QStringLiteral("Hourly") } },
        { QStringLiteral("scheduler.lastRunTimestamp") });
    slowRevisions(3000);

    QProcess* audit = startProgram(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    const QString headless = QStringLiteral("Tarnwick-Headless.log");
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("cloud files under backup root"))) << log(headless).toStdString();
    startProgram(QStringLiteral(TARNWICK_HELPER_BINARY), {});

    ASSERT_TRUE(QTest::qWaitFor([this] { return reports().size() == 2; }, 120000)) << log(headless).toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("uploadedFileCount")).toInt(), 1);
    EXPECT_TRUE(log(QStringLiteral("Tarnwick-Helper.log")).contains(QStringLiteral("path=darwin")));
    EXPECT_TRUE(log(headless).contains(QStringLiteral("[Scheduler] dispatch path=headless")));
    EXPECT_TRUE(preferences().date(QStringLiteral("scheduler.lastRunTimestamp")).isValid());

    // The audit paused for the backup; the process waited for the backup and then ended.
    ASSERT_TRUE(audit->state() == QProcess::NotRunning || audit->waitForFinished(120000));
    EXPECT_EQ(audit->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(audit->exitCode(), 0);
    EXPECT_TRUE(log(headless).contains(QStringLiteral("backup in progress")));
    EXPECT_TRUE(
        log(headless).contains(QStringLiteral("Headless audit report finished; waiting for backup before quitting")));
}

// A headless audit whose process gets its window: from then on the process is a windowed one for every part, so the
// job it paused for a backup resumes there once the backup is done. It used to stay paused, since the launch
// arguments still said headless.
TEST_F(RunBackupProgram, AnAuditLaunchedHeadlessGoesOnOnceItsWindowIsOpen)
{
    folderWith(QStringLiteral("Documents"), manyFiles());
    ASSERT_EQ(runBackup().first, 0);
    scheduleAudits();
    const int stall = slowRevisions(3000);

    startProgram(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
    const QString headless = QStringLiteral("Tarnwick-Headless.log");
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("cloud files under backup root"))) << log(headless).toStdString();
    // A plain second launch is the user asking for the window.
    QProcess window;
    window.setProcessEnvironment(childEnvironment());
    window.start(QStringLiteral(TARNWICK_BINARY), {});
    ASSERT_TRUE(window.waitForFinished(30000));
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("exiting headless presentation")));

    // A backup in another process pauses the job, and the end of that backup is announced to every process.
    FileLock backup(env.container() + QStringLiteral("/backup.lock"));
    ASSERT_TRUE(backup.lock(FileLock::Mode::TryOnce));
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("backup in progress"))) << log(headless).toStdString();
    ASSERT_TRUE(waitForLog(headless, QStringLiteral("the main window is open, so Tarnwick keeps running")));
    cloud->control("DELETE", QStringLiteral("/faults/") + QString::number(stall));
    backup.unlock();
    CrossProcessNotifier::shared().post(QStringLiteral("com.quorvane.Tarnwick.backupProcessDidFinishDarwin"));

    EXPECT_TRUE(QTest::qWaitFor([this] { return auditSummaries().size() == 1; }, 60000)) << log(headless).toStdString();
    EXPECT_TRUE(log(headless).contains(QStringLiteral("[BackupAuditReport] resuming job")));
}

} // namespace
