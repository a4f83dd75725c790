// A renewal's save is never lost at the end of the program. A returning user whose access token the provider refuses
// starts a scheduled backup, which renews the sign-in; the keyring holds the renewal's first write (it answers late,
// or asks to be unlocked), and the run ends meanwhile, by SIGTERM (a logout, a shutdown) or by itself. The program
// waits for the keyring, within its bound, so the next run is signed in and needs no renewal of its own. A keyring
// that never answers holds the end no longer than the bound.

#include "run_backup_on_each_provider.h"

#include "tests/support/temp_environment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarnwick;

namespace {

using test::CloudProvider;

// The keyring's daemon on the test's private bus, stopped (nothing it is asked is answered) until let go.
class StoppedKeyring {
public:
    StoppedKeyring()
        : m_pid(static_cast<pid_t>(
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets")).value()))
    {
        EXPECT_GT(m_pid, 0);
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    ~StoppedKeyring() { letGo(); }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;

    void letGo()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid;
};

// The writes asked of the keyring on the test's bus, as dbus-monitor sees them.
class KeyringWritesSeen {
public:
    KeyringWritesSeen()
    {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(QStringLiteral("dbus-monitor"),
            { QStringLiteral("--session"),
                QStringLiteral(
                    "type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'") });
        EXPECT_TRUE(m_monitor.waitForStarted(10000));
        // It announces itself once it monitors.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !output().isEmpty(); }, 10000));
    }
    ~KeyringWritesSeen()
    {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }

    qsizetype count() { return output().count(QStringLiteral("member=CreateItem")); }

private:
    QString output()
    {
        m_output += QString::fromUtf8(m_monitor.readAll());
        return m_output;
    }

    QProcess m_monitor;
    QString m_output;
};

class KeyringLate : public test::RunBackupOnEachProvider {
protected:
    static inline const QString headlessLog = QStringLiteral("Tarnwick-Headless.log");
    QString folderPath;

    void SetUp() override
    {
        test::RunBackupOnEachProvider::SetUp();
        if (IsSkipped())
            return;
        folderPath = folderWith(QStringLiteral("Documents"), { { QStringLiteral("letter.txt"), 120 } });
    }

    // The provider's renewal route: its path, and its name in the fake's counters.
    std::pair<QString, QString> renewalRoute() const
    {
        if (isDrive())
            return { QStringLiteral("/token"), QStringLiteral("oauth.google.token") };
        if (isDropbox())
            return { QStringLiteral("/oauth2/token"), QStringLiteral("oauth.dropbox.token") };
        return { QStringLiteral("/Prod/oauth/box/refresh"), QStringLiteral("box.backend.refresh") };
    }

    int faultHits(int id) const
    {
        const QJsonArray faults = cloud->control("GET", QStringLiteral("/faults")).json().value(u"faults").toArray();
        for (const QJsonValue& fault : faults) {
            if (fault.toObject().value(u"id").toInt() == id)
                return fault.toObject().value(u"hits").toInt();
        }
        return -1;
    }

    // Starts a scheduled run that must renew the sign-in (the provider refuses its access token), and stops the
    // keyring once the run asks it to store the renewal: the renewal's answer is held back until the keyring is
    // stopped, then let go.
    void startRunHeldAtTheRenewalsSave(std::unique_ptr<QProcess>& run, std::optional<StoppedKeyring>& keyring)
    {
        KeyringWritesSeen writes;
        cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
        const QString renewalPath = renewalRoute().first;
        const int held
            = cloud
                  ->control("POST", QStringLiteral("/faults"),
                      { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 60000 },
                          { QStringLiteral("method"), QStringLiteral("POST") },
                          { QStringLiteral("path"), renewalPath } })
                  .json()
                  .value(u"id")
                  .toInt();
        run = startBackup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return faultHits(held) >= 1; }, 60000)) << allLogs().toStdString();
        keyring.emplace();
        const qsizetype writesBefore = writes.count();
        cloud->control("DELETE", QStringLiteral("/faults/%1").arg(held));
        ASSERT_TRUE(QTest::qWaitFor([&] { return writes.count() > writesBefore; }, 60000)) << allLogs().toStdString();
    }

    // The next run, with the keyring answering at once, restores the renewed sign-in and backs up without renewing;
    // the run after it, once the provider refuses that access token too, renews with the refresh token the keyring
    // holds (Box spent the one before it).
    void expectTheNextRunsSignedIn()
    {
        expectARunSignedIn(false);
        cloud->control("POST", QStringLiteral("/tokens/expire"), QJsonObject());
        test::writeFile(folderPath + QStringLiteral("/notes.txt"), QByteArray(40, 'n'));
        expectARunSignedIn(true);
    }

    void expectARunSignedIn(bool renewing)
    {
        cloud->control("DELETE", QStringLiteral("/counters"));
        const auto [status, output] = runBackup();
        EXPECT_EQ(status, 0) << output.toStdString();
        const QJsonObject report = reports().first().toObject();
        EXPECT_TRUE(report.value(QStringLiteral("success")).toBool()) << allLogs().toStdString();
        EXPECT_EQ(std::get<2>(counts(report)), 0);
        if (renewing) {
            EXPECT_GE(cloud->requestCount(renewalRoute().second), 1);
        } else {
            EXPECT_EQ(cloud->requestCount(renewalRoute().second), 0) << "the next run renewed the sign-in again";
        }
        const QString logs = allLogs();
        for (const QString& signedOut :
            { QStringLiteral("REAUTHENTICATE"), QStringLiteral("could not be restored; backup not run"),
                QStringLiteral("The keyring did not answer within") }) {
            EXPECT_FALSE(logs.contains(signedOut)) << signedOut.toStdString() << '\n' << logs.toStdString();
        }
    }
};

// SIGTERM while the keyring holds the renewal's first write; the keyring answers after the quit has begun.
TEST_P(KeyringLate, ARenewalStillBeingSavedWhenTheRunIsStoppedIsKept)
{
    std::unique_ptr<QProcess> run;
    std::optional<StoppedKeyring> keyring;
    ASSERT_NO_FATAL_FAILURE(startRunHeldAtTheRenewalsSave(run, keyring));
    ::kill(static_cast<pid_t>(run->processId()), SIGTERM);
    ASSERT_TRUE(waitForLog(headlessLog, QStringLiteral("Quitting on signal 15"), 30000)) << allLogs().toStdString();
    keyring->letGo();
    ASSERT_TRUE(run->waitForFinished(60000));
    expectTheNextRunsSignedIn();
}

// The keyring answers the renewal's save late, and the run goes on to its own end. (The backup waits for that save
// here; a run that ends during it is held by the same wait as a stopped one.)
TEST_P(KeyringLate, ARenewalTheKeyringSavesLateIsKeptWhenTheRunEndsByItself)
{
    std::unique_ptr<QProcess> run;
    std::optional<StoppedKeyring> keyring;
    ASSERT_NO_FATAL_FAILURE(startRunHeldAtTheRenewalsSave(run, keyring));
    keyring->letGo();
    ASSERT_TRUE(run->waitForFinished(60000));
    EXPECT_EQ(run->exitCode(), 0) << QString::fromUtf8(run->readAll()).toStdString();
    EXPECT_TRUE(log(headlessLog).contains(QStringLiteral("Backup finished"))) << allLogs().toStdString();
    expectTheNextRunsSignedIn();
}

// A keyring that never answers holds the end of a stopped run no longer than the program's bound; the log names what
// was not saved, never its value.
TEST_P(KeyringLate, AKeyringThatNeverAnswersHoldsTheEndNoLongerThanTheBound)
{
    std::unique_ptr<QProcess> run;
    std::optional<StoppedKeyring> keyring;
    ASSERT_NO_FATAL_FAILURE(startRunHeldAtTheRenewalsSave(run, keyring));
    ::kill(static_cast<pid_t>(run->processId()), SIGTERM);
    EXPECT_TRUE(run->waitForFinished(60000)) << "the end waited for a keyring that never answers";
    EXPECT_TRUE(log(headlessLog).contains(QStringLiteral("The keyring did not answer within 10 s; quitting before")))
        << allLogs().toStdString();
}

INSTANTIATE_TEST_SUITE_P(KeyringLateProgram, KeyringLate,
    ::testing::Values(test::googleDriveProvider, test::dropboxProvider, test::boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
