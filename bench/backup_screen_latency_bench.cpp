// How responsive the window stays while the backup screen runs a backup in the foreground: a folder of 10,000 files
// of 4 KiB (100 folders of 100, ten folders to a parent) backed up to tarnwick-fake-cloud over HTTPS on loopback,
// through the backup view model and its screen in an offscreen window, as the main window runs it: under the window's
// overlay host, with the run's progress panel and its file rows drawn over the screen. A 10 ms timer on the main
// thread records how late each of its ticks came; the goal is a 99th percentile under one frame (16 ms).
//
// Reports the lateness at the median, the 99th percentile and the worst tick, the run's wall time and files per
// second, and the peak resident memory of this process. After the timing, every file is checked to be in the fake.
//
//   build/bench/tarnwick_bench_backup_screen_latency

#include "app/backup/backup_services.h"
#include "app/backup/backup_view_model.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_registration.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "bench/bench_google_user.h"
#include "bench/bench_support.h"
#include "bench/event_loop_lateness.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/remote_tree_listing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tarnwick_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_BackupPlugin)

using namespace tarnwick;
using bench::TickLateness;
using bench::waitUntil;
using test::FakeCloudProcess;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 100;
constexpr qint64 fileSize = 4096;
const QString account = QStringLiteral("bench@example.com");

// A signed-in Google account on the fake, the Drive provider registered as the application registers it, and the
// backup view model with its screen in an offscreen window.
struct Setup {
    QTemporaryDir data;
    QTemporaryDir work;
    std::unique_ptr<FakeCloudProcess> cloud;
    InMemoryKeychainStore keychain;
    std::shared_ptr<GoogleAuthService> google = std::make_shared<GoogleAuthService>();
    std::unique_ptr<BackupViewModel> model;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> screen;
    QString folder;

    Setup()
    {
        KeychainStore::setSharedForTesting(&keychain);
        FakeCloudProcess::Options options;
        options.dataDirectory = data.path();
        cloud = std::make_unique<FakeCloudProcess>(options);
        qputenv("TARNWICK_ENDPOINTS", cloud->endpointsFile().toLocal8Bit());
        cloud->createAccount(account);
        GoogleUser user = bench::signedInGoogleUser(cloud->issueToken(
            account, { FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope }, 7 * 24 * 3600));
        user.profile = GoogleUser::Profile { QStringLiteral("Bench"), account };
        google->setSignedInUser(user);
        registerGoogleDriveProvider(google);

        folder = work.filePath(QStringLiteral("Bench Folder"));
        bench::writeTree(folder, folderCount, filesPerFolder, fileSize);

        // The window's own view model over the application's services; only the folder dialog is answered here.
        model = std::make_unique<BackupViewModel>();
        model->services().chooseFoldersToAdd = [this] { return QStringList { folder }; };
        showScreen();
        model->screenShown();
        model->chooseFoldersToAdd();
        if (!waitUntil(
                [this] {
                    return model->hasCheckedConnection() && model->isStorageConnected() && !model->isLoadingBookmarks()
                        && model->backupItems().size() == 1;
                },
                30000))
            throw std::runtime_error(logText().toStdString()
                + "\nthe screen did not load its folder and connection: checked "
                + std::to_string(model->hasCheckedConnection()) + ", connected "
                + std::to_string(model->isStorageConnected()) + ", folders "
                + std::to_string(model->backupItems().size()));
    }

    // The application log so far, for a failure's message.
    static QString logText()
    {
        QFile log(qEnvironmentVariable("TARNWICK_GROUP_CONTAINER") + QStringLiteral("/Logs/Tarnwick.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
    }

    ~Setup()
    {
        // The screen goes before its view model, or its bindings read a null model.
        screen.reset();
        window.reset();
        model.reset();
        KeychainStore::setSharedForTesting(nullptr);
    }

    void showScreen()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Backup\n"
                          "Item { id: root; required property BackupViewModel viewModel\n"
                          "    WindowOverlayHost { anchors.fill: parent; overlay: root.viewModel.overlay\n"
                          "        BackupView { anchors.fill: parent; viewModel: root.viewModel } } }",
            QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Backup/BenchScreen.qml")));
        QObject* root = component.createWithInitialProperties(
            { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } });
        screen.reset(qobject_cast<QQuickItem*>(root));
        if (!screen)
            throw std::runtime_error("the screen did not load: " + component.errorString().toStdString());
        window = std::make_unique<QQuickWindow>();
        // As the main window (a QML Window) does for its engine: work that may wait is done between frames.
        engine.setIncubationController(window->incubationController());
        window->resize(900, 640);
        screen->setParentItem(window->contentItem());
        screen->setSize(window->size());
        window->show();
    }

    qint64 filesInCloud()
    {
        const QJsonObject tree
            = cloud->control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(account)).json();
        qint64 count = 0;
        for (const QString& line : test::remoteTreeListing(tree))
            count += line.endsWith(u'/') ? 0 : 1;
        return count;
    }
};

void foregroundRun(benchmark::State& state)
{
    Setup setup;
    TickLateness lateness;
    double seconds = 0;
    double peakMiB = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        lateness.start();
        setup.model->startBackup(false);
        const bool started = waitUntil([&] { return setup.model->isUploading(); }, 30000);
        const bool finished = started && waitUntil([&] { return !setup.model->isUploading(); }, 30 * 60 * 1000);
        lateness.stop();
        seconds = double(timer.nsecsElapsed()) / 1e9;
        peakMiB = double(bench::peakResidentKiB()) / 1024.0;
        if (!finished) {
            state.SkipWithError("the backup did not start or did not finish");
            return;
        }
    }
    const qint64 stored = setup.filesInCloud();
    if (stored != folderCount * filesPerFolder) {
        state.SkipWithError(("the fake holds " + std::to_string(stored) + " files").c_str());
        return;
    }
    state.counters["files_per_s"] = double(stored) / seconds;
    state.counters["run_s"] = seconds;
    state.counters["ticks"] = double(lateness.ticks());
    state.counters["late_p50_ms"] = lateness.percentile(0.50);
    state.counters["late_p99_ms"] = lateness.percentile(0.99);
    state.counters["late_max_ms"] = lateness.percentile(1.0);
    state.counters["peak_rss_MiB"] = peakMiB;
}

} // namespace

BENCHMARK(foregroundRun)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    // The screen draws in an offscreen window with Qt Quick's software renderer, as the screen tests do.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
