#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

namespace tarnwick::test {

// A tarnwick-fake-cloud process for tests and benchmarks: started on free loopback ports, stopped (and its files
// removed) when the object goes away. It reads the endpoints file the fake writes and talks to its control API.
//
//   FakeCloudProcess cloud;
//   cloud.createAccount("alice@example.com");
//   const QString token = cloud.issueToken("alice@example.com", { FakeCloudProcess::driveFileScope });
//   env.set("TARNWICK_ENDPOINTS", cloud.endpointsFile().toLocal8Bit());
class FakeCloudProcess {
public:
    struct Options {
        // Keep state in this folder, so that restart() continues where the fake stopped.
        QString dataDirectory;
        // Which listeners the endpoints table points at: "https" (the default) or "http".
        QString scheme = QStringLiteral("https");
        QStringList extraArguments;
    };

    struct Reply {
        int status = 0; // 0: no HTTP answer (the connection failed)
        QByteArray body;
        QMap<QString, QString> headers; // lower-case names
        QJsonObject json() const;
    };

    static inline const QString driveScope = QStringLiteral("https://www.googleapis.com/auth/drive");
    static inline const QString driveFileScope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
    static inline const QString driveAppDataScope = QStringLiteral("https://www.googleapis.com/auth/drive.appdata");

    // Starts the fake and waits until it is ready; throws std::runtime_error when it cannot.
    FakeCloudProcess();
    explicit FakeCloudProcess(Options options);
    ~FakeCloudProcess();
    FakeCloudProcess(const FakeCloudProcess&) = delete;
    FakeCloudProcess& operator=(const FakeCloudProcess&) = delete;

    // The program used: $TARNWICK_FAKE_CLOUD, else the one built with the tests.
    static QString binaryPath();
    // One fake for the whole test program, started with `options` on the first call (later calls ignore theirs) and
    // named by TARNWICK_ENDPOINTS so that every client in the process talks to it; stopped when the program exits.
    static FakeCloudProcess& shared();
    static FakeCloudProcess& shared(const Options& options);

    // Asks the fake to stop (it saves its state first) and waits for it.
    void stop();
    // Stops and starts again with the same options.
    void restart();
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    const QString& endpointsFile() const { return m_endpointsFile; }
    const QJsonObject& endpoints() const { return m_endpoints; }
    // scheme://127.0.0.1:port of a virtual host ("googleapis", "google-accounts", "google-oauth2", …).
    QUrl hostUrl(const QString& host, const QString& scheme = QStringLiteral("http")) const;
    QUrl controlUrl() const;
    QByteArray caCertificatePem() const;

    // One request to the control API ("/accounts", "/faults", …, relative to "/_control").
    Reply control(const QByteArray& method, const QString& path, const QJsonObject& body = {}) const;
    // The same with the body as given, for requests that are not valid JSON.
    Reply controlRaw(const QByteArray& method, const QString& path, const QByteArray& body) const;
    // One request to any host of the fake, over plain HTTP.
    Reply request(const QString& host, const QByteArray& method, const QString& pathAndQuery,
        const QByteArray& body = {}, const QMap<QString, QString>& headers = {}) const;

    QJsonObject createAccount(const QString& email, const QString& name = {});
    QString issueToken(const QString& account, const QStringList& scopes, qint64 expiresIn = 3599,
        const QString& clientId = QStringLiteral("fake-client"));
    // Returns the fault id.
    int addFault(const QJsonObject& fault);
    QJsonObject counters() const;
    int requestCount(const QString& route) const;
    // Connections a virtual host accepted since the counters were last cleared.
    int connectionCount(const QString& host) const;
    int faultHits(const QString& kind) const;
    // How often the fault with this id has fired.
    int hitsOfFault(int faultID) const;
    // Seeds Drive items under `parent` ("root", "appDataFolder" or an id); returns the created items.
    QJsonArray seedDrive(const QString& account, const QString& parent, const QJsonArray& items);
    void reset();

private:
    void start();

    Options m_options;
    QString m_workDirectory;
    QString m_endpointsFile;
    QJsonObject m_endpoints;
    pid_t m_pid = -1;
};

} // namespace tarnwick::test
