#include "run_backup_program_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <csignal>

namespace tarnwick::test {

void RunBackupProgramFixture::SetUp()
{
    if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_KEYRING"))
        GTEST_SKIP() << "needs a private keyring (ctest runs this as app.RunBackup)";
    runtime = env.path(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The Box token-exchange backend renews sign-ins only with a client secret of its own.
    FakeCloudProcess::Options options;
    options.extraArguments = { QStringLiteral("--box-client-secret"), QStringLiteral("e2e-backend-secret") };
    cloud = std::make_unique<FakeCloudProcess>(options);
}

void RunBackupProgramFixture::TearDown()
{
    for (auto& process : m_programs) {
        if (process->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process->processId()), SIGTERM);
        if (!process->waitForFinished(20000))
            process->kill();
    }
}

QProcessEnvironment RunBackupProgramFixture::childEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TARNWICK_ENDPOINTS"), cloud->endpointsFile());
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it)
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_") + it.key(), it.value());
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

int RunBackupProgramFixture::demoState(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(TARNWICK_DEMO_STATE_BINARY), arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void RunBackupProgramFixture::signInGoogle(const QString& account, const QString& clientID)
{
    const QStringList scopes { QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
        FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope };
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

QString RunBackupProgramFixture::folderWith(const QString& name, const std::map<QString, qint64>& files)
{
    const QString folder = env.path(name);
    QDir().mkpath(folder);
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

std::unique_ptr<QProcess> RunBackupProgramFixture::startBackup(const QString& otherRuntime)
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

std::pair<int, QString> RunBackupProgramFixture::runBackup(int timeoutMs, const QString& otherRuntime)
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

QJsonObject RunBackupProgramFixture::runBackupWithFailures()
{
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    const QJsonObject report = reports().first().toObject();
    EXPECT_FALSE(report.value(QStringLiteral("success")).toBool()) << output.toStdString();
    return report;
}

QProcess* RunBackupProgramFixture::startWindow()
{
    QProcessEnvironment environment = childEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    return launch(QStringLiteral(TARNWICK_BINARY), {}, environment);
}

QProcess* RunBackupProgramFixture::startProgram(const QString& program, const QStringList& arguments)
{
    return launch(program, arguments, childEnvironment());
}

QProcess* RunBackupProgramFixture::launch(
    const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    m_programs.push_back(std::move(process));
    return m_programs.back().get();
}

QString RunBackupProgramFixture::log(const QString& name) const
{
    return QString::fromUtf8(readFile(env.container() + QStringLiteral("/Logs/") + name));
}

QString RunBackupProgramFixture::allLogs() const
{
    QString logs;
    const QDir folder(env.container() + QStringLiteral("/Logs"));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        logs += log(name);
    return logs;
}

bool RunBackupProgramFixture::waitForLog(const QString& name, const QString& text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return log(name).contains(text); }, timeoutMs);
}

SharedDefaults RunBackupProgramFixture::preferences() const
{
    return SharedDefaults(env.container() + QStringLiteral("/preferences.json"));
}

QJsonArray RunBackupProgramFixture::reports() const
{
    QFile file(env.container() + QStringLiteral("/reports.json"));
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).array();
}

std::tuple<int, int, int> RunBackupProgramFixture::counts(const QJsonObject& report)
{
    return { report.value(QStringLiteral("uploadedFileCount")).toInt(),
        report.value(QStringLiteral("unchangedFileCount")).toInt(),
        report.value(QStringLiteral("failedFileCount")).toInt() };
}

void RunBackupProgramFixture::expectNothingSent(int unchanged)
{
    const int uploadsBefore = uploadRequests();
    const auto [status, output] = runBackup();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("All up to date"))) << output.toStdString();
    EXPECT_EQ(uploadRequests(), uploadsBefore);
    const QJsonObject report = reports().first().toObject();
    EXPECT_TRUE(report.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(counts(report), std::make_tuple(0, unchanged, 0));
}

} // namespace tarnwick::test
