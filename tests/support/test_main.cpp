// The shared main of every test program: a Qt application object, a private HOME and container, then GoogleTest.
// Started with "--tarnwick-child <name>", it runs one registered child function instead (cross-process tests).

#include "app/services/network/transfer_engine.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#ifdef TARNWICK_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    qputenv("TZ", "UTC");
    qputenv("TARNWICK_UNIT_TESTS", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The fake cloud is on this machine: a proxy of the developer's environment must not come between. Tests of the
    // proxy support set their own.
    for (const char* name :
        { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        qunsetenv(name);

    const bool isChild = argc >= 2 && std::string(argv[1]) == "--tarnwick-child";

    // Never touch the real home: the whole run gets its own, and each child keeps its parent's.
    std::unique_ptr<tarnwick::test::TempEnvironment> environment;
    if (!isChild)
        environment = std::make_unique<tarnwick::test::TempEnvironment>();

    TestApplication app(argc, argv);
    tarnwick::TransferEngine::install();
    if (isChild)
        return tarnwick::test::runChildIfRequested(argc, argv).value_or(127);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
