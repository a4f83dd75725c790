#pragma once

#include "core/platform/shared_defaults.h"

#include "tests/support/fake_cloud_process.h"
#include "tests/support/temp_environment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnwick::test {

// The scheduled backup with the real programs: tarnwick --run-backup against a fake cloud of the test's own, with
// the folders selected as the application keeps them (through tarnwick-demo-state). Each provider's fixture signs
// its account in on top. Needs a private keyring and session bus (ctest's app.RunBackup); without a keyring the test
// is skipped. Each test has a container and runtime folder of its own.
class RunBackupProgramFixture : public TempEnvironmentTest {
protected:
    void SetUp() override;
    // Stops what startProgram() started and is still running: SIGTERM, then a kill after 20 seconds.
    void TearDown() override;

    // The environment of the programs the test starts: the fake cloud's endpoints and the application properties
    // set with setProperty().
    QProcessEnvironment childEnvironment() const;
    // An application property ("GIDClientID", "DropboxAppKey"…) as the programs read it.
    void setProperty(const QString& key, const QString& value) { m_properties.insert(key, value); }
    // A variable of the programs' environment ("https_proxy"…).
    void setVariable(const QString& name, const QString& value) { m_variables.insert(name, value); }

    int demoState(const QStringList& arguments);
    // Signs a Google account of the fake in as a returning user: a refresh token and the scopes kept in the keyring,
    // as scripts/demo does.
    void signInGoogle(const QString& account, const QString& clientID);
    // A folder of files of the given sizes below the test's folder, selected for backup.
    QString folderWith(const QString& name, const std::map<QString, qint64>& files);

    // `otherRuntime`: a launch that cannot see the running copy (another session), so the lock decides.
    std::unique_ptr<QProcess> startBackup(const QString& otherRuntime = {});
    // Runs a backup to its end: its exit code (-1 when it did not end in time) and its standard output.
    std::pair<int, QString> runBackup(int timeoutMs = 120000, const QString& otherRuntime = {});
    // Runs a backup that ends normally but reports failures: the report it saved.
    QJsonObject runBackupWithFailures();

    // Starts a program of the build with this test's environment; it is stopped when the test ends.
    QProcess* startProgram(const QString& program, const QStringList& arguments);
    // Starts tarnwick with its window on the test's X display (ctest runs these tests under xvfb-run), as
    // startProgram() does.
    QProcess* startWindow();

    // A log of the container's Logs folder ("Tarnwick-Headless.log"…), as it is now.
    QString log(const QString& name) const;
    // Every log of the container's Logs folder, one after the other.
    QString allLogs() const;
    bool waitForLog(const QString& name, const QString& text, int timeoutMs = 60000) const;

    SharedDefaults preferences() const;

    // The activity reports, newest first.
    QJsonArray reports() const;
    // A report's counts, compared in one go: uploaded, unchanged, failed.
    static std::tuple<int, int, int> counts(const QJsonObject& report);
    // Requests of every upload route of the provider, of any kind.
    virtual int uploadRequests() const = 0;
    // A run that finds everything unchanged: it sends nothing, says so, and saves a success report.
    void expectNothingSent(int unchanged);

    QString runtime;
    std::unique_ptr<FakeCloudProcess> cloud;

private:
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);

    QMap<QString, QString> m_properties;
    QMap<QString, QString> m_variables;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

} // namespace tarnwick::test
