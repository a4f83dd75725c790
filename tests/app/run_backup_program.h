/*
 * Holds an inline, self-contained form of the run-backup fixture. SetUp skips without
 * TARNWICK_TEST_KEYRING, then prepares an owner-only runtime directory, starts the fake cloud,
 * creates the Google account, asks for tokens over five scopes and records the sign-in with the
 * demo-state program. Every child process, demo-state or tarnwick, gets childEnvironment, which
 * points it at the fake's endpoints and that runtime directory with no display. Tests then select
 * folders with folderWith, run backups with runBackup or startBackup, and read results back from
 * the fake's tree and counters or from reports.json in the container.
 */
#pragma once

// The scheduled backup with the real programs: tarnwick --run-backup against the fake cloud, with a Google account
// signed in as a returning user (kept in the keyring) and folders selected as the application keeps them. Runs in a
// private keyring (ctest's app.RunBackup); without one the tests are skipped.

#include "core/platform/shared_defaults.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tarnwick::test {

// Used for the account id, the token request, the sign-in and the client-id property of every
// child alike.
inline const QString account = QStringLiteral("e2e-ada");
inline const QString clientID = QStringLiteral("tarnwick-e2e.apps.googleusercontent.com");

struct RemoteFile {
    QString path;
    qint64 size = 0;
};

// Every file below the backup root folder, with its path under that folder.
inline void collectFiles(const QJsonObject& item, const QString& prefix, QList<RemoteFile>& files)
{
    // Called with an empty prefix for the root, so paths begin with the root's own name, e.g.
    // "TarnwickBackup/Notes/letter.txt".
    const QString path = prefix.isEmpty() ? item.value(QStringLiteral("name")).toString()
                                          : prefix + u'/' + item.value(QStringLiteral("name")).toString();
    // Anything without "folder": true is a file, even a node that has children.
    if (!item.value(QStringLiteral("folder")).toBool()) {
        files.append({ path, item.value(QStringLiteral("size")).toInteger() });
        return;
    }
    for (const QJsonValue& child : item.value(QStringLiteral("children")).toArray())
        collectFiles(child.toObject(), path, files);
}

class RunBackupProgram : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so nothing below runs and cloud stays null.
        if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_KEYRING"))
            GTEST_SKIP() << "needs a private keyring (ctest runs this as app.RunBackup)";
        runtime = env.path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // The XDG base directory spec wants XDG_RUNTIME_DIR readable only by its owner, and every
        // child gets this path as that variable.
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
        // Each scope goes in as its own --scope flag after the refresh token.
        for (const QString& scope : scopes)
            arguments << QStringLiteral("--scope") << scope;
        // A failing ASSERT_EQ returns from SetUp, marking the test failed before it runs.
        ASSERT_EQ(demoState(arguments), 0);
    }

    QProcessEnvironment childEnvironment() const
    {
        // Starts from this process's environment; removing DISPLAY together with the offscreen
        // platform keeps children away from a real display.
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
        // -1 when the program runs past 30 seconds or crashes; its stderr goes to the test's own.
        if (!process.waitForFinished(30000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString folderWith(const QString& name, const std::map<QString, qint64>& files)
    {
        const QString folder = env.path(name);
        for (const auto& [relative, size] : files) {
            const QString path = folder + u'/' + relative;
            // Parent folders of nested names such as taxes/2025.pdf are made first.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // The fill byte depends on the name's length: "letter.txt" has 10 characters, so its
            // 120 bytes are 'a' + 10 = 'k', and "taxes/2025.pdf" with 14 gives 'o'.
            file.write(QByteArray(size, char('a' + relative.size() % 26)));
        }
        // EXPECT rather than ASSERT, so a failed selection still answers the folder path.
        EXPECT_EQ(demoState({ QStringLiteral("select-folder"), folder }), 0);
        return folder;
    }

    // `otherRuntime`: a launch that cannot see the running copy (another session), so the lock decides.
    std::unique_ptr<QProcess> startBackup(const QString& otherRuntime = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = childEnvironment();
        // An empty otherRuntime keeps the runtime directory every other child shares.
        if (!otherRuntime.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
        process->setProcessEnvironment(environment);
        // Merged channels: what runBackup reads back holds standard error as well as standard
        // output.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--run-backup") });
        // Waits only for the start; the caller owns the process and its end.
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Runs a backup to its end: its exit code (-1 when it did not end in time) and its standard output.
    std::pair<int, QString> runBackup(int timeoutMs = 120000, const QString& otherRuntime = {})
    {
        std::unique_ptr<QProcess> process = startBackup(otherRuntime);
        const bool finished = process->waitForFinished(timeoutMs);
        // Output is read before any kill, so a run that timed out still answers what it printed.
        const QString output = QString::fromUtf8(process->readAll());
        if (!finished) {
            // The kill and the short wait reap the process before it is destroyed.
            process->kill();
            process->waitForFinished(5000);
            return { -1, output };
        }
        // A crash answers -1 as a timeout does.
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
        // Every child named TarnwickBackup is walked, so files of duplicate roots end up in one
        // list.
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
            // The prefix covers every kind of Drive upload request.
            if (it.key().startsWith(QLatin1String("drive.upload")))
                count += it.value().toInt();
        }
        return count;
    }

    QJsonArray reports() const
    {
        QFile file(env.container() + QStringLiteral("/reports.json"));
        file.open(QIODevice::ReadOnly);
        // A missing file or content that is not a JSON array gives an empty array, so callers can
        // poll until reports appear.
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // Backs up two files of a "Documents" folder, switches weekly audit reports on beside a daily backup schedule and
    // runs tarnwick --generate-audit-report to its end: the audit's exit code, -1 when a step did not end in time.
    int backUpAndRunAuditReport()
    {
        folderWith(QStringLiteral("Documents"),
            { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("taxes/2025.pdf"), 3000 } });
        if (runBackup().first != 0)
            return -1;
        {
            // The inner scope destroys defaults before the audit process starts.
            SharedDefaults defaults(env.container() + QStringLiteral("/preferences.json"));
            defaults.apply({ { QStringLiteral("auditReports.enabled"), true },
                { QStringLiteral("auditReports.frequency"), QStringLiteral("weekly") },
                { QStringLiteral("scheduler.mode"), QStringLiteral("Daily") } });
        }
        QProcess audit;
        audit.setProcessEnvironment(childEnvironment());
        audit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        audit.start(QStringLiteral(TARNWICK_BINARY), { QStringLiteral("--generate-audit-report") });
        if (!audit.waitForFinished(120000))
            return -1;
        // -1 also when the audit crashed; otherwise its own exit code.
        return audit.exitStatus() == QProcess::NormalExit ? audit.exitCode() : -1;
    }

    // The XDG runtime directory every child gets, unless startBackup is given another.
    QString runtime;
    // Stays null when SetUp skipped.
    std::unique_ptr<test::FakeCloudProcess> cloud;
};

} // namespace tarnwick::test
