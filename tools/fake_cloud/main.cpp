// tarnwick-fake-cloud: a loopback fake of the cloud APIs for tests and demos. Prints the path of its endpoints file
// once it is ready and serves until SIGINT, SIGTERM or POST /_control/shutdown.

#include "tools/fake_cloud/fake_cloud.h"
#include "tools/fake_cloud/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace {

// How long an orderly stop after a signal may take (requests in progress, the last state save) before the process
// ends anyway.
constexpr std::chrono::seconds signalGrace(5);

} // namespace

int main(int argc, char** argv)
{
    using tarnwick::fakecloud::FakeCloud;
    using tarnwick::fakecloud::FakeCloudOptions;
    using tarnwick::fakecloud::StopSignals;

    // Taken first: the starter may end while the fake is still starting.
    const pid_t parent = ::getppid();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::cout << FakeCloudOptions::usage().toStdString();
        return 0;
    }
    QString error;
    const std::optional<FakeCloudOptions> options = FakeCloudOptions::parse(arguments, error);
    if (!options) {
        std::cerr << "tarnwick-fake-cloud: " << error.toStdString() << "\n" << FakeCloudOptions::usage().toStdString();
        return 2;
    }

    // Writes to a connection the fake itself reset must not kill the process. The stop signals go to one watching
    // thread alone, so they are blocked before any other thread starts.
    std::signal(SIGPIPE, SIG_IGN);
    StopSignals::blockInThisThread();

    try {
        FakeCloud cloud(*options);
        const StopSignals signals([&cloud] { cloud.requestShutdown(); },
            [&cloud] {
                cloud.removeEndpointsFile();
                std::cerr << "tarnwick-fake-cloud: stopped without waiting for requests in progress" << std::endl;
                std::_Exit(1);
            },
            signalGrace);
        cloud.start();
        std::printf("%s\n", cloud.endpointsFilePath().toLocal8Bit().constData());
        std::fflush(stdout);
        if (!options->quiet)
            std::cerr << "tarnwick-fake-cloud: serving; endpoints in " << cloud.endpointsFilePath().toStdString()
                      << std::endl;
        // A test program that crashes or is killed never stops its fake; left behind, it would serve no one.
        while (!cloud.waitForShutdownRequest(1000)) {
            if (options->exitWithParent && ::getppid() != parent)
                cloud.requestShutdown();
        }
        cloud.stop();
    } catch (const std::exception& failure) {
        std::cerr << "tarnwick-fake-cloud: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
