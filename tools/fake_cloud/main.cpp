// tarnwick-fake-cloud: a loopback fake of the cloud APIs for tests and demos. Prints the path of its endpoints file
// once it is ready and serves until SIGINT, SIGTERM or POST /_control/shutdown.

#include "tools/fake_cloud/fake_cloud.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#include <pthread.h>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::cout << tarnwick::fakecloud::FakeCloudOptions::usage().toStdString();
        return 0;
    }
    QString error;
    const std::optional<tarnwick::fakecloud::FakeCloudOptions> options
        = tarnwick::fakecloud::FakeCloudOptions::parse(arguments, error);
    if (!options) {
        std::cerr << "tarnwick-fake-cloud: " << error.toStdString() << "\n"
                  << tarnwick::fakecloud::FakeCloudOptions::usage().toStdString();
        return 2;
    }

    // Writes to a connection the fake itself reset must not kill the process. The stop signals are taken by the
    // main thread alone, so they are blocked before any other thread starts.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        tarnwick::fakecloud::FakeCloud cloud(*options);
        cloud.start();
        std::printf("%s\n", cloud.endpointsFilePath().toLocal8Bit().constData());
        std::fflush(stdout);
        if (!options->quiet)
            std::cerr << "tarnwick-fake-cloud: serving; endpoints in " << cloud.endpointsFilePath().toStdString()
                      << std::endl;

        for (;;) {
            timespec wait { 0, 50 * 1000 * 1000 };
            if (sigtimedwait(&stopSignals, nullptr, &wait) > 0)
                break;
            if (cloud.waitForShutdownRequest(50))
                break;
        }
        cloud.stop();
    } catch (const std::exception& failure) {
        std::cerr << "tarnwick-fake-cloud: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
