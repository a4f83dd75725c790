#include "tests/support/fake_cloud_process.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::test {

namespace {

constexpr auto startTimeout = std::chrono::seconds(30);
constexpr auto stopTimeout = std::chrono::seconds(15);

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// How a fake that did not start ended, for the failure's message: reaped once it has ended (within a second), else
// killed.
std::string endOfFakeThatDidNotStart(pid_t pid)
{
    int status = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFSIGNALED(status))
                return "it was ended by signal " + std::to_string(WTERMSIG(status));
            return "it exited with status " + std::to_string(WEXITSTATUS(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    waitForExit(pid, std::chrono::seconds(5));
    return "it was still running";
}

FakeCloudProcess::Reply send(const QUrl& base, const QByteArray& method, const QString& pathAndQuery,
    const QByteArray& body, const QMap<QString, QString>& headers)
{
    httplib::Client client(base.host().toStdString(), base.port());
    client.set_connection_timeout(10);
    client.set_read_timeout(60);
    httplib::Request request;
    request.method = method.toStdString();
    request.path = pathAndQuery.toStdString();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.headers.emplace(it.key().toStdString(), it.value().toStdString());
    request.body = body.toStdString();
    if (!body.isEmpty() && !headers.contains(QStringLiteral("Content-Type")))
        request.headers.emplace("Content-Type", "application/json");
    FakeCloudProcess::Reply reply;
    const httplib::Result result = client.send(request);
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    for (const auto& [name, value] : result->headers)
        reply.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
    return reply;
}

} // namespace

QJsonObject FakeCloudProcess::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeCloudProcess::FakeCloudProcess()
    : FakeCloudProcess(Options())
{
}

FakeCloudProcess::FakeCloudProcess(Options options)
    : m_options(std::move(options))
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarnwick-fake-cloud-test-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for the fake cloud's endpoints file");
    m_workDirectory = QFile::decodeName(pattern);
    m_endpointsFile = m_workDirectory + QStringLiteral("/endpoints.json");
    start();
}

FakeCloudProcess::~FakeCloudProcess()
{
    stop();
    QDir(m_workDirectory).removeRecursively();
}

FakeCloudProcess& FakeCloudProcess::shared()
{
    return shared(Options());
}

FakeCloudProcess& FakeCloudProcess::shared(const Options& options)
{
    static const std::unique_ptr<FakeCloudProcess> cloud = [&options] {
        auto started = std::make_unique<FakeCloudProcess>(options);
        qputenv("TARNWICK_ENDPOINTS", started->endpointsFile().toLocal8Bit());
        return started;
    }();
    return *cloud;
}

QString FakeCloudProcess::binaryPath()
{
    const QString configured = qEnvironmentVariable("TARNWICK_FAKE_CLOUD");
    if (!configured.isEmpty())
        return configured;
#ifdef TARNWICK_FAKE_CLOUD_BINARY
    return QStringLiteral(TARNWICK_FAKE_CLOUD_BINARY);
#else
    return QStringLiteral("tarnwick-fake-cloud");
#endif
}

void FakeCloudProcess::start()
{
    QFile::remove(m_endpointsFile);
    QStringList arguments { binaryPath(), QStringLiteral("--quiet"), QStringLiteral("--exit-with-parent"),
        QStringLiteral("--endpoints-file"), m_endpointsFile, QStringLiteral("--scheme"), m_options.scheme };
    if (!m_options.dataDirectory.isEmpty())
        arguments << QStringLiteral("--data-dir") << m_options.dataDirectory;
    arguments << m_options.extraArguments;

    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the fake cloud");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        m_pid = -1;
        throw std::runtime_error("cannot start " + arguments.first().toStdString());
    }

    // The fake prints the endpoints file's path once it serves.
    QByteArray line;
    int readError = 0;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (!line.contains('\n') && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor { pipeFds[0], POLLIN, 0 };
        if (::poll(&descriptor, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readError = got < 0 ? errno : 0;
            break;
        }
        line.append(buffer, got);
    }
    ::close(pipeFds[0]);
    QFile file(m_endpointsFile);
    if (!line.contains('\n') || !file.open(QIODevice::ReadOnly)) {
        const std::string output = line.contains('\n')
            ? "its endpoints file could not be read: " + file.errorString().toStdString()
            : "it printed no endpoints file (" + std::string(readError ? std::strerror(readError) : "its output ended")
                + ")";
        const std::string how = output + "; " + endOfFakeThatDidNotStart(m_pid);
        m_pid = -1;
        throw std::runtime_error("the fake cloud did not start: " + how);
    }
    m_endpoints = QJsonDocument::fromJson(file.readAll()).object();
}

void FakeCloudProcess::stop()
{
    if (m_pid <= 0)
        return;
    // Also runs from destructors at process exit, where the HTTP client may already be unusable: a failed request
    // falls back to signals.
    try {
        control("POST", QStringLiteral("/shutdown"));
    } catch (...) {
    }
    if (!waitForExit(m_pid, stopTimeout)) {
        ::kill(m_pid, SIGTERM);
        if (!waitForExit(m_pid, std::chrono::seconds(5))) {
            ::kill(m_pid, SIGKILL);
            waitForExit(m_pid, std::chrono::seconds(5));
        }
    }
    m_pid = -1;
}

void FakeCloudProcess::restart()
{
    stop();
    start();
}

QUrl FakeCloudProcess::hostUrl(const QString& host, const QString& scheme) const
{
    return QUrl(m_endpoints.value(QStringLiteral("fakeCloud"))
                    .toObject()
                    .value(QStringLiteral("hosts"))
                    .toObject()
                    .value(host)
                    .toObject()
                    .value(scheme)
                    .toString());
}

QUrl FakeCloudProcess::controlUrl() const
{
    return QUrl(m_endpoints.value(QStringLiteral("fakeCloud")).toObject().value(QStringLiteral("control")).toString());
}

QByteArray FakeCloudProcess::caCertificatePem() const
{
    return m_endpoints.value(QStringLiteral("caCertificate")).toString().toUtf8();
}

FakeCloudProcess::Reply FakeCloudProcess::control(
    const QByteArray& method, const QString& path, const QJsonObject& body) const
{
    return controlRaw(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeCloudProcess::Reply FakeCloudProcess::controlRaw(
    const QByteArray& method, const QString& path, const QByteArray& body) const
{
    const QUrl base = controlUrl();
    return send(base, method, base.path() + path, body, {});
}

FakeCloudProcess::Reply FakeCloudProcess::request(const QString& host, const QByteArray& method,
    const QString& pathAndQuery, const QByteArray& body, const QMap<QString, QString>& headers) const
{
    return send(hostUrl(host), method, pathAndQuery, body, headers);
}

QJsonObject FakeCloudProcess::createAccount(const QString& email, const QString& name)
{
    QJsonObject body { { QStringLiteral("email"), email } };
    if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    const Reply reply = control("POST", QStringLiteral("/accounts"), body);
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the account: " + reply.body.toStdString());
    return reply.json();
}

QString FakeCloudProcess::issueToken(
    const QString& account, const QStringList& scopes, qint64 expiresIn, const QString& clientId)
{
    const Reply reply = control("POST", QStringLiteral("/tokens"),
        { { QStringLiteral("account"), account }, { QStringLiteral("scopes"), QJsonArray::fromStringList(scopes) },
            { QStringLiteral("expiresIn"), expiresIn }, { QStringLiteral("clientId"), clientId } });
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the token: " + reply.body.toStdString());
    return reply.json().value(QStringLiteral("accessToken")).toString();
}

int FakeCloudProcess::addFault(const QJsonObject& fault)
{
    const Reply reply = control("POST", QStringLiteral("/faults"), fault);
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the fault: " + reply.body.toStdString());
    return reply.json().value(QStringLiteral("id")).toInt();
}

QJsonObject FakeCloudProcess::counters() const
{
    return control("GET", QStringLiteral("/counters")).json();
}

int FakeCloudProcess::requestCount(const QString& route) const
{
    return counters().value(QStringLiteral("requests")).toObject().value(route).toInt();
}

int FakeCloudProcess::connectionCount(const QString& host) const
{
    return counters().value(QStringLiteral("connections")).toObject().value(host).toInt();
}

int FakeCloudProcess::faultHits(const QString& kind) const
{
    return counters()
        .value(QStringLiteral("faults"))
        .toObject()
        .value(QStringLiteral("byKind"))
        .toObject()
        .value(kind)
        .toInt();
}

int FakeCloudProcess::hitsOfFault(int faultID) const
{
    return counters()
        .value(QStringLiteral("faults"))
        .toObject()
        .value(QStringLiteral("byFault"))
        .toObject()
        .value(QString::number(faultID))
        .toInt();
}

QJsonArray FakeCloudProcess::seedDrive(const QString& account, const QString& parent, const QJsonArray& items)
{
    const Reply reply = control("POST", QStringLiteral("/drive/accounts/%1/items").arg(account),
        { { QStringLiteral("parent"), parent }, { QStringLiteral("items"), items } });
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the seed: " + reply.body.toStdString());
    return reply.json().value(QStringLiteral("items")).toArray();
}

void FakeCloudProcess::reset()
{
    control("POST", QStringLiteral("/reset"));
}

} // namespace tarnwick::test
