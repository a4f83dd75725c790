#pragma once

#include "tools/fake_cloud/fake_cloud_options.h"

#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::fakecloud {

struct CloudState;
class ControlApi;
class HttpListener;
class ProviderApi;
class Router;
class TlsIdentity;
class WorkerPool;

// The whole fake: the shared state, the provider APIs, one HTTP and one HTTPS listener per virtual host, the
// control listener, and the endpoints file that tells clients where everything is.
class FakeCloud {
public:
    explicit FakeCloud(FakeCloudOptions options);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // Loads saved state, binds every listener, writes the endpoints file and starts serving. Throws
    // std::runtime_error, before any listener serves, when something cannot be set up.
    void start();
    // Stops serving, saves the state and removes the endpoints file.
    void stop();
    // For a stop that cannot wait for stop(): safe from any thread, at any time.
    void removeEndpointsFile();
    // Shuts down every connection open on a provider listener; answers how many.
    int closeProviderConnections() const;

    // Fixed when the fake is made; the file exists from start() to stop().
    const QString& endpointsFilePath() const { return m_endpointsFile; }
    QJsonObject endpointsDocument() const;

    void requestShutdown();
    // Waits until the control API or a signal asked the fake to stop; false when `timeoutMs` passed first.
    bool waitForShutdownRequest(int timeoutMs);

private:
    void bindListeners();
    void writeEndpointsFile();
    void savePorts() const;

    FakeCloudOptions m_options;
    std::unique_ptr<CloudState> m_state;
    std::unique_ptr<TlsIdentity> m_identity;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<WorkerPool> m_pool;
    std::vector<std::unique_ptr<ProviderApi>> m_providers;
    std::unique_ptr<ControlApi> m_control;
    std::vector<std::unique_ptr<HttpListener>> m_listeners;
    QString m_endpointsFile;
    std::atomic<bool> m_wroteEndpointsFile = false;
    bool m_started = false;

    std::mutex m_shutdownMutex;
    std::condition_variable m_shutdownRequested;
    bool m_shutdown = false;
};

} // namespace tarnwick::fakecloud
