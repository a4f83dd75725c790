/*
 * Builds the whole fake cloud and runs its lifecycle: one shared state, a TLS authority, a router,
 * a worker pool, four provider APIs and the control API, with an HTTP listener per virtual host.
 * The constructor wires routes and persistence but opens no socket. start() binds every listener,
 * publishes the endpoints file and ports.json, and only then starts serving. stop() undoes this
 * and is safe to reach twice, once directly and once from the destructor. The control API reaches
 * back into this object through three callbacks: the endpoints document, a shutdown request and
 * closing provider connections.
 */
#include "tools/fake_cloud/fake_cloud.h"

#include "tools/fake_cloud/box_api.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/connection_reset.h"
#include "tools/fake_cloud/control_api.h"
#include "tools/fake_cloud/drive_api.h"
#include "tools/fake_cloud/dropbox_api.h"
#include "tools/fake_cloud/google_oauth_api.h"
#include "tools/fake_cloud/http_listener.h"
#include "tools/fake_cloud/ids.h"
#include "tools/fake_cloud/router.h"
#include "tools/fake_cloud/tls_identity.h"
#include "tools/fake_cloud/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <unistd.h>

#include <stdexcept>

namespace tarnwick::fakecloud {

namespace {

// Any missing piece gives an empty object: no data directory, no ports.json, or a file that is not
// a JSON object. Every saved port then reads as 0, which means "any free port".
QJsonObject readPorts(const QString& dataDirectory)
{
    if (dataDirectory.isEmpty())
        return {};
    QFile file(dataDirectory + QStringLiteral("/ports.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

FakeCloud::FakeCloud(FakeCloudOptions options)
    : m_options(std::move(options))
{
    m_state = std::make_unique<CloudState>(m_options.dataDirectory);
    m_identity = std::make_unique<TlsIdentity>(TlsIdentity::generate());
    // The router gets the shared fault and counter stores, so faults armed through the control API
    // apply to every provider route.
    m_router = std::make_unique<Router>(m_state->faults, m_state->counters);
    m_pool = std::make_unique<WorkerPool>(static_cast<size_t>(m_options.threads));

    m_providers.push_back(std::make_unique<GoogleOAuthApi>(*m_state, m_identity->authorityKey()));
    m_providers.push_back(std::make_unique<DriveApi>(*m_state));
    m_providers.push_back(std::make_unique<DropboxApi>(*m_state));
    m_providers.push_back(std::make_unique<BoxApi>(*m_state, m_options.boxClientSecret));

    std::vector<ProviderApi*> providers;
    for (const auto& provider : m_providers)
        providers.push_back(provider.get());
    // These lambdas capture this, so the control API must not outlive this object; they run on
    // worker threads while requests are served.
    m_control = std::make_unique<ControlApi>(
        *m_state, providers, [this] { return endpointsDocument(); }, [this] { requestShutdown(); },
        [this] { return closeProviderConnections(); });

    // Faults armed for the providers must never break the control API that arms and clears them.
    m_router->exemptFromFaults(ControlApi::host);
    m_control->registerRoutes(*m_router);
    for (const auto& provider : m_providers)
        provider->registerRoutes(*m_router);

    CloudState& state = *m_state;
    // Entries are registered here so that the persistence.load() in start() finds them. Sessions
    // are saved as an array; accounts and trees are saved as objects.
    state.persistence.addEntry(
        QStringLiteral("accounts"), [&state] { return state.accounts.save(); },
        [&state](const QJsonValue& value) { state.accounts.load(value.toObject()); });
    state.persistence.addEntry(
        QStringLiteral("trees"), [&state] { return state.trees.save(); },
        [&state](const QJsonValue& value) { state.trees.load(value.toObject()); });
    state.persistence.addEntry(
        QStringLiteral("sessions"), [&state] { return state.sessions.save(); },
        [&state](const QJsonValue& value) { state.sessions.load(value.toArray()); });

    // Without --endpoints-file, the pid and a random suffix keep two fakes on one machine from
    // sharing a file.
    m_endpointsFile = m_options.endpointsFile;
    if (m_endpointsFile.isEmpty())
        m_endpointsFile
            = QDir::tempPath() + QStringLiteral("/tarnwick-fake-cloud-%1-%2.json").arg(::getpid()).arg(randomHex(4));
}

FakeCloud::~FakeCloud()
{
    stop();
}

void FakeCloud::start()
{
    // State is restored before any listener can take a request, so the first request already sees
    // the loaded accounts, trees and sessions.
    m_state->persistence.load();
    bindListeners();
    // Everything that can fail is done before the first thread starts, so a failed start leaves nothing to stop.
    // The bound ports already queue connections, so the file may name them before they are served.
    writeEndpointsFile();
    savePorts();
    m_started = true;
    for (const auto& listener : m_listeners)
        listener->start();
    m_state->persistence.start();
}

void FakeCloud::stop()
{
    // A fake that never started, or that already stopped, still removes an endpoints file it
    // wrote; removeEndpointsFile() removes it at most once.
    if (!m_started) {
        removeEndpointsFile();
        return;
    }
    m_started = false;
    std::set<int> ports;
    for (const auto& listener : m_listeners) {
        listener->requestStop();
        ports.insert(listener->port());
    }
    // Idle keep-alive connections would otherwise hold their workers until they time out.
    shutDownConnections(ports);
    for (const auto& listener : m_listeners)
        listener->join();
    m_state->persistence.stop();
    removeEndpointsFile();
}

// Closes live connections on the provider listeners only, so the control connection that asked for
// this stays open. It returns what shutDownConnections gives for those ports.
int FakeCloud::closeProviderConnections() const
{
    std::set<int> ports;
    for (const auto& listener : m_listeners) {
        if (listener->hostName() != ControlApi::host)
            ports.insert(listener->port());
    }
    return shutDownConnections(ports);
}

void FakeCloud::removeEndpointsFile()
{
    // exchange() clears the flag as it reads it, so the file is removed only once even when stop()
    // runs twice.
    if (m_wroteEndpointsFile.exchange(false))
        QFile::remove(m_endpointsFile);
}

void FakeCloud::bindListeners()
{
    const QJsonObject savedPorts = readPorts(m_options.dataDirectory);
    const auto bind = [&](const std::string& host, const TlsIdentity* identity, int wanted) {
        auto listener = std::make_unique<HttpListener>(host, *m_router, *m_pool, identity);
        // A restarted fake takes its old ports again when it can, so that saved session URLs still lead to it.
        int port = wanted > 0 ? listener->bind(wanted) : -1;
        // A port given with --port is a firm request, so failing to get it stops the start; a port
        // taken from ports.json is only a wish.
        if (port < 0 && wanted > 0 && wanted == m_options.port)
            throw std::runtime_error(
                "cannot listen on 127.0.0.1:" + std::to_string(wanted) + " (--port): " + listener->bindError());
        if (port < 0)
            port = listener->bind(0);
        if (port < 0)
            throw std::runtime_error("cannot find a free port for " + host + ": " + listener->bindError());
        m_listeners.push_back(std::move(listener));
    };

    const QJsonObject savedHosts = savedPorts.value(QStringLiteral("hosts")).toObject();
    // --port wins over the saved control port; with neither set, wanted is 0 and bind(0) takes a
    // free port.
    bind(ControlApi::host, nullptr,
        m_options.port > 0 ? m_options.port : savedPorts.value(QStringLiteral("control")).toInt(0));
    for (const auto& provider : m_providers) {
        for (const std::string& host : provider->hosts()) {
            const QJsonObject saved = savedHosts.value(QString::fromStdString(host)).toObject();
            // Each provider host gets two listeners, plain HTTP without an identity and HTTPS with
            // the generated one, and each remembers its own port.
            bind(host, nullptr, saved.value(QStringLiteral("http")).toInt(0));
            bind(host, m_identity.get(), saved.value(QStringLiteral("https")).toInt(0));
        }
    }
}

void FakeCloud::savePorts() const
{
    // ports.json is written only with a data directory, since only then can a restart read it
    // back. A file that cannot be opened is skipped silently.
    if (m_options.dataDirectory.isEmpty())
        return;
    QJsonObject hosts;
    int control = 0;
    for (const auto& listener : m_listeners) {
        if (listener->hostName() == ControlApi::host) {
            control = listener->port();
            continue;
        }
        const QString name = QString::fromStdString(listener->hostName());
        QJsonObject entry = hosts.value(name).toObject();
        entry.insert(listener->isTls() ? QStringLiteral("https") : QStringLiteral("http"), listener->port());
        hosts.insert(name, entry);
    }
    // QSaveFile writes to a temporary file and replaces ports.json only on commit, so a reader
    // never sees half a file.
    QSaveFile file(m_options.dataDirectory + QStringLiteral("/ports.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(
            QJsonDocument(QJsonObject { { QStringLiteral("control"), control }, { QStringLiteral("hosts"), hosts } })
                .toJson());
        file.commit();
    }
}

QJsonObject FakeCloud::endpointsDocument() const
{
    // Provider endpoints point at the listeners of the chosen scheme only. The "hosts" map below
    // still lists both schemes for every host.
    const bool tls = m_options.scheme == QLatin1String("https");
    const ProviderApi::HostUrl hostUrl = [this, tls](const std::string& host) {
        for (const auto& listener : m_listeners) {
            if (listener->hostName() == host && listener->isTls() == tls)
                return listener->baseUrl();
        }
        // A host with no listener of that scheme gets an empty base URL.
        return std::string();
    };

    QJsonObject document;
    for (const auto& provider : m_providers)
        provider->describeEndpoints(hostUrl, document);
    document.insert(QStringLiteral("caCertificate"), QString::fromStdString(m_identity->authorityPem()));

    QJsonObject hosts;
    QString control;
    for (const auto& listener : m_listeners) {
        const QString url = QString::fromStdString(listener->baseUrl());
        if (listener->hostName() == ControlApi::host) {
            // The control listener is plain HTTP, so this URL never depends on the scheme.
            control = url + QStringLiteral("/_control");
            continue;
        }
        const QString name = QString::fromStdString(listener->hostName());
        QJsonObject entry = hosts.value(name).toObject();
        entry.insert(listener->isTls() ? QStringLiteral("https") : QStringLiteral("http"), url);
        hosts.insert(name, entry);
    }
    document.insert(QStringLiteral("fakeCloud"),
        QJsonObject { { QStringLiteral("pid"), static_cast<qint64>(::getpid()) },
            { QStringLiteral("control"), control }, { QStringLiteral("hosts"), hosts },
            { QStringLiteral("scheme"), m_options.scheme },
            { QStringLiteral("dataDirectory"), m_options.dataDirectory } });
    return document;
}

void FakeCloud::writeEndpointsFile()
{
    const QFileInfo info(m_endpointsFile);
    // A missing folder is reported on its own, because QSaveFile's own error would not name it.
    if (!info.absoluteDir().exists())
        throw std::runtime_error("cannot write the endpoints file " + m_endpointsFile.toStdString() + ": the folder "
            + info.absolutePath().toStdString() + " does not exist");
    QSaveFile file(m_endpointsFile);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the endpoints file " + m_endpointsFile.toStdString() + ": "
            + file.errorString().toStdString());
    // Only the owner may read the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(endpointsDocument()).toJson());
    if (!file.commit())
        throw std::runtime_error("cannot write the endpoints file " + m_endpointsFile.toStdString() + ": "
            + file.errorString().toStdString());
    // Set only after a successful commit, so stop() never deletes a file this fake did not write.
    m_wroteEndpointsFile = true;
}

void FakeCloud::requestShutdown()
{
    {
        const std::lock_guard lock(m_shutdownMutex);
        m_shutdown = true;
    }
    m_shutdownRequested.notify_all();
}

bool FakeCloud::waitForShutdownRequest(int timeoutMs)
{
    std::unique_lock lock(m_shutdownMutex);
    // Returns true as soon as a shutdown was requested within timeoutMs, or at once when it
    // already was. Nothing shown here clears the flag, so once it is set, later waits return true
    // without waiting.
    return m_shutdownRequested.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_shutdown; });
}

} // namespace tarnwick::fakecloud
