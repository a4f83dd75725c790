// Every view of the backup screen loads with its view model without a QML warning; the list in its states, the rows,
// the dialogs and the progress panel mid-run are saved as screenshots (scripts/screenshots).

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/shell_theme.h"
#include "tests/app/shell/qml_test_support.h"
#include "tests/support/contrast.h"

#include "core/menu_bar/menu_date_format.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/report_detail_request.h"
#include "tests/support/run_task.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tarnwick_BackupPlugin)

namespace tarnwick::test {
namespace {

class BackupQmlTest : public ::testing::Test {
protected:
    BackupQmlTest() { model = std::make_unique<BackupViewModel>(env.services()); }

    BackupItem folder(const QString& name, bool missing = false, bool renewal = false)
    {
        const QString path = env.makeFolder(name);
        return BackupItem { QUuid::createUuid(), FolderBookmark::create(path), path, missing, renewal,
            QStringLiteral("bookmark:google_drive_legacy:") + path, QStringLiteral("google_drive") };
    }

    void connect()
    {
        model->setHasCheckedConnection(true);
        model->setStorageConnected(true);
        model->setNetworkConnected(true);
    }

    void showFolders()
    {
        connect();
        BackupBookmarkCatalogLoadResult catalog;
        catalog.items = { folder(QStringLiteral("Documents")), folder(QStringLiteral("Photos")),
            folder(QStringLiteral("External Drive Projects"), true, false),
            folder(QStringLiteral("Old Archive"), true, true) };
        catalog.lastBackupDates.insert(catalog.items[0].path, QDateTime(QDate(2026, 1, 14), QTime(18, 30), Qt::UTC));
        model->applyCatalog(catalog);
        model->reloadFolders();
        model->applyCatalog(catalog);
        DriveBackedUpStatus backedUp;
        backedUp.isBackedUp = true;
        backedUp.driveFolderID = QStringLiteral("remote-docs");
        backedUp.childCount = 3;
        model->applyStatusBatch({ { catalog.items[0].path, backedUp }, { catalog.items[2].path, backedUp } });
    }

    QQuickWindow* show(const QByteArray& body, QSize size, const QString& screenshot)
    {
        return qml.showSnippet("import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Backup\n" + body,
            QStringLiteral("Backup"), { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } }, size,
            screenshot, 400);
    }

    static QQuickItem* findItem(QQuickItem* item, const QString& name) { return QmlTestEngine::findItem(item, name); }

    TestBackupEnvironment env;
    std::unique_ptr<BackupViewModel> model;
    QmlTestEngine qml;
};

// The progress panel alone, at its own size.
const QByteArray panelSnippet = R"(Rectangle {
    required property BackupViewModel viewModel
    color: Theme.windowBackground
    width: 800; height: 500
    UploadProgressOverlayView { anchors.fill: parent; viewModel: parent.viewModel }
})";

// The backup screen with the window's overlay host around it, as the main window shows them.
const QByteArray screenWithOverlaySnippet = R"(Rectangle {
    id: host
    required property BackupViewModel viewModel
    color: Theme.windowBackground
    BackupView { objectName: "backupView"; anchors.fill: parent; viewModel: host.viewModel }
    Loader {
        anchors.centerIn: parent
        active: host.viewModel.overlay.isPresented
        sourceComponent: host.viewModel.overlay.content instanceof Component ? host.viewModel.overlay.content : null
    }
})";

const QByteArray screenSnippet = R"(Rectangle {
    required property BackupViewModel viewModel
    color: Theme.windowBackground
    BackupView { anchors.fill: parent; viewModel: parent.viewModel }
})";

TEST_F(BackupQmlTest, TheListShowsItsFiveStates)
{
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-loading"));
    model->setHasCheckedConnection(true);
    model->reloadFolders();
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-signed-out"));
    model->setStorageConnected(true);
    model->setNetworkConnected(false);
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-offline"));
    model->setNetworkConnected(true);
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-empty"));
    showFolders();
    model->setScheduleActive(true);
    model->setSelectedItemID(model->backupItems().first().id);
    QQuickWindow* window = show(screenSnippet, { 860, 560 }, QStringLiteral("backup-folders"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QmlTestEngine::scrollsBelowHeader(window->contentItem(), QStringLiteral("folderList")));
    model->setGodModeEnabled(true);
    model->setIsUploading(true);
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-folders-uploading-god-mode"));
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// A run that failed files is never shown as the last backup: "Last backup" keeps the last good run's time and the
// footer tells the failure, with the way to its detail.
TEST_F(BackupQmlTest, AFailedLastBackupIsToldInTheFooterAndOpensItsDetail)
{
    showFolders();
    const QString vault = FileMappingStore::activeVaultUID();
    const QDateTime good(QDate(2026, 1, 12), QTime(18, 45), Qt::UTC);
    auto run = [&vault](const QDateTime& at, qint64 uploaded, qint64 failed) {
        BackupReport report(QUuid::createUuid(), at, failed == 0, uploaded, 0, failed, {}, {}, std::nullopt, false,
            ReportKind::backup, std::nullopt, std::nullopt);
        report.setVaultUID(vault);
        return report;
    };
    env.reports->add(run(good, 3, 0));
    const BackupReport failed = run(good.addDays(1), 0, 17);
    env.reports->add(failed);
    ASSERT_TRUE(QTest::qWaitFor([this] { return env.reports->reports().size() == 2; }, 10000));

    QQuickWindow* window = show(screenSnippet, { 860, 560 }, QStringLiteral("backup-last-backup-failed"));
    ASSERT_NE(window, nullptr);
    const QStringList texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(QStringLiteral("Last backup: ") + MenuDateFormat::mediumDateShortTime(good)))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Last backup failed \u2014 17 files not backed up \u2014 Details")))
        << texts.join(u'|').toStdString();

    QStringList requested;
    QObject receiver;
    NotificationCenter::defaultCenter().observe(ReportDetailRequest::notificationName, &receiver,
        [&requested](const QVariantMap& info) { requested.append(ReportDetailRequest::reportID(info).value_or("")); });
    QmlTestEngine::click(findItem(window->contentItem(), QStringLiteral("lastBackupFailure")));
    EXPECT_EQ(requested, QStringList { failed.id().toString(QUuid::WithoutBraces) });
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// After a switch of account the empty list names the folders chosen for the other account and adds them in one go;
// "Last backup" is this account's, and a scheduled run that found nothing chosen for it is told as skipped.
TEST_F(BackupQmlTest, AfterASwitchTheEmptyListOffersTheOtherAccountsFolders)
{
    BackupServices services = env.services();
    const QString documents = env.makeFolder(QStringLiteral("Documents"));
    const QString photos = env.makeFolder(QStringLiteral("Photos"));
    for (const QString& path : { documents, photos })
        ASSERT_TRUE(services.saveBookmark(path, QStringLiteral("google_drive_ada")));
    BackupReport googleRun(QUuid::createUuid(), QDateTime(QDate(2026, 1, 12), QTime(18, 45), Qt::UTC), true, 5, 0, 0,
        {}, { documents, photos }, std::nullopt, false, ReportKind::backup, std::nullopt, std::nullopt);
    googleRun.setVaultUID(QStringLiteral("google_drive_ada"));
    env.reports->add(googleRun);
    ASSERT_TRUE(QTest::qWaitFor([this] { return env.reports->reports().size() == 1; }, 10000));
    services.defaults().setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_ada"));
    env.storage->provider = StorageProviderIdentifier::dropbox;
    connect();
    model->reloadFolders();

    QQuickWindow* window = show(screenSnippet, { 860, 560 }, QStringLiteral("backup-folders-left-behind"));
    ASSERT_NE(window, nullptr);
    const QStringList texts = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(
        QStringLiteral("The 2 folders chosen for Google Drive are not backed up to your Dropbox account.")))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Documents, Photos"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Last backup: Never"))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Add a folder to get started.")));

    // A scheduled run over this account since found nothing chosen: the footer says the backup was skipped.
    env.reports->add(NoFoldersReport::make(
        googleRun.createdAt().addDays(1), QStringLiteral("Scheduled Backup"), QStringLiteral("dropbox_ada")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return env.reports->reports().size() == 2; }, 10000));
    window = show(screenSnippet, { 860, 560 }, QStringLiteral("backup-last-backup-skipped-no-folders"));
    ASSERT_NE(window, nullptr);
    const QStringList skipped = QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(
        skipped.contains(QStringLiteral("Last backup skipped \u2014 no folders are chosen for backup \u2014 Details")))
        << skipped.join(u'|').toStdString();
    EXPECT_TRUE(skipped.contains(QStringLiteral("Last backup: Never"))) << skipped.join(u'|').toStdString();

    QmlTestEngine::click(findItem(window->contentItem(), QStringLiteral("addFoldersLeftBehind")));
    QStringList listed;
    for (const BackupItem& item : model->backupItems())
        listed.append(item.path);
    EXPECT_EQ(listed, (QStringList { documents, photos }));
    QmlTestEngine::settle(100);
    EXPECT_FALSE(
        QmlTestEngine::findItem(window->contentItem(), QStringLiteral("foldersLeftBehindNotice"))->isVisible());
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// The title starts where the restore screen's does, and the full-area messages can be read in either look.
TEST_F(BackupQmlTest, TheTitleSitsAtTheScreenMarginAndMessagesCanBeRead)
{
    ShellTheme theme;
    for (const AppTheme look : { AppTheme::light, AppTheme::dark }) {
        ThemeManager::shared().setTheme(look);
        QQuickWindow* window = show(screenSnippet, { 860, 560 }, QString());
        ASSERT_NE(window, nullptr);
        QQuickItem* title = findItem(window->contentItem(), QStringLiteral("screenTitle"));
        QQuickItem* message = findItem(window->contentItem(), QStringLiteral("emptyStateMessage"));
        ASSERT_TRUE(title && message);
        EXPECT_DOUBLE_EQ(title->mapToScene(QPointF(0, 0)).x(), ShellTheme::screenMargin());
        EXPECT_TRUE(message->isVisible());
        QColor colour = message->property("color").value<QColor>();
        colour.setAlphaF(float(colour.alphaF() * message->opacity()));
        for (const QColor& background : { theme.windowBackground(), theme.windowSurface() })
            EXPECT_GE(test::contrastRatio(colour, background), 4.5) << background.name().toStdString();
    }
    ThemeManager::shared().setTheme(AppTheme::system);
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

TEST_F(BackupQmlTest, EachViewLoadsOnItsOwn)
{
    showFolders();
    const QVariantMap first = model->property("backupItems").toList().first().toMap();
    struct View {
        QString screenshot;
        QSize size;
        QByteArray body;
    };
    const std::vector<View> views {
        { QStringLiteral("backup-row-states"), { 760, 330 }, R"(Rectangle {
            id: root
            required property BackupViewModel viewModel
            color: Theme.windowBackground
            width: 760; height: 330
            Column {
                width: parent.width
                Repeater {
                    model: root.viewModel.backupItems
                    BackupFolderRow { required property var modelData; width: 760; item: modelData
                        viewModel: root.viewModel }
                }
            }
        })" },
        { QStringLiteral("backup-dialog-delete"), { 400, 200 }, R"(Rectangle {
            required property BackupViewModel viewModel
            color: Theme.windowBackground
            width: 400; height: 200
            FolderConfirmationDialog { anchors.centerIn: parent; viewModel: parent.viewModel; kind: "delete"
                item: parent.viewModel.backupItems[0] }
        })" },
        { QStringLiteral("backup-dialog-remove"), { 400, 200 }, R"(Rectangle {
            required property BackupViewModel viewModel
            color: Theme.windowBackground
            width: 400; height: 200
            FolderConfirmationDialog { anchors.centerIn: parent; viewModel: parent.viewModel; kind: "remove"
                item: parent.viewModel.backupItems[0] }
        })" },
        { QStringLiteral("backup-dialog-force-remove"), { 400, 220 }, R"(Rectangle {
            required property BackupViewModel viewModel
            color: Theme.windowBackground
            width: 400; height: 220
            FolderConfirmationDialog { anchors.centerIn: parent; viewModel: parent.viewModel; kind: "forceRemove"
                item: parent.viewModel.backupItems[1] }
        })" },
        { QStringLiteral("backup-upload-text"), { 160, 30 }, R"(Rectangle {
            required property BackupViewModel viewModel
            color: Theme.windowBackground
            width: 160; height: 30
            UploadProgressTextView { anchors.centerIn: parent; percentString: "42%"; etaText: "ETA 1m 3s" }
        })" },
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.screenshot.toStdString());
        show(view.body, view.size, view.screenshot);
    }
    EXPECT_FALSE(first.value(QStringLiteral("name")).toString().isEmpty());
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

TEST_F(BackupQmlTest, TheProgressPanelShowsARunInItsPhases)
{
    model->setIsUploading(true);
    model->setIsAnalysing(true);
    model->setAnalysingCount(120);
    show(panelSnippet, { 800, 500 }, QStringLiteral("backup-progress-preparing"));

    model->setIsAnalysing(false);
    model->setHasActiveUploads(true);
    model->setOverallProgress(0.42);
    const QString base = env.dir.path();
    model->setFileStartTime(base + QStringLiteral("/Documents/report.pdf"), env.clock.now().addSecs(-30));
    model->applyCoalescedUpdates(
        {
            { base + QStringLiteral("/Documents/report.pdf"), QStringLiteral("50%") },
            { base + QStringLiteral("/Documents/notes.txt"), QStringLiteral("starting") },
            { base + QStringLiteral("/Photos/beach.jpg"), QStringLiteral("retry 503") },
            { base + QStringLiteral("/Photos/city.jpg"), QStringLiteral("failed: Access forbidden.") },
            { base + QStringLiteral("/Photos/forest.jpg"), QStringLiteral("checkmark.circle.fill") },
        },
        {
            { base + QStringLiteral("/Documents/report.pdf"), 0.5 },
            { base + QStringLiteral("/Documents/notes.txt"), 0.0 },
            { base + QStringLiteral("/Photos/forest.jpg"), 1.0 },
        });
    show(panelSnippet, { 800, 500 }, QStringLiteral("backup-progress-uploading"));

    model->setOverallProgress(0.95);
    show(panelSnippet, { 800, 500 }, QStringLiteral("backup-progress-finalising"));
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

TEST_F(BackupQmlTest, EachRunStartsItsBarEmptyAndTheBarNeverRunsAheadOfTheRun)
{
    connect();
    runTask(model->resolveDrivers());
    model->addFolder(env.makeFolder(QStringLiteral("Docs"), { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
    env.pipelineUploads(true);
    QQuickWindow* window = show(screenWithOverlaySnippet, { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    QQuickItem* screen = findItem(window->contentItem(), QStringLiteral("backupView"));
    ASSERT_NE(screen, nullptr);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // What Backup All does: ask for the run, then show the panel.
        model->startBackup(false);
        QMetaObject::invokeMethod(screen, "presentUploadOverlay");
        double worst = 0;
        int samples = 0;
        // The bar is read on every frame and every change of the run, and every 5 ms besides.
        QObject context;
        auto sample = [&] {
            QQuickItem* bar = findItem(window->contentItem(), QStringLiteral("overallProgressBar"));
            if (!bar || !bar->isVisible())
                return;
            ++samples;
            worst = std::max(worst, bar->property("fraction").toDouble() - model->overallProgress());
        };
        QObject::connect(model.get(), &BackupViewModel::isUploadingChanged, &context, sample);
        QObject::connect(model.get(), &BackupViewModel::overallProgressChanged, &context, sample);
        QObject::connect(window, &QQuickWindow::afterAnimating, &context, sample);
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &context, sample);
        sampler.start(5);
        EXPECT_TRUE(QTest::qWaitFor([this] { return model->isUploading(); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model->isUploading(); }, 5000));
        sampler.stop();
        EXPECT_GT(samples, 0);
        EXPECT_LE(worst, 1e-9) << "the bar was " << worst << " ahead of the run";
        EXPECT_DOUBLE_EQ(model->overallProgress(), 1.0);
    }
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// A click on the panel hides it, also over its file list; the run goes on.
TEST_F(BackupQmlTest, AClickOnTheProgressPanelHidesIt)
{
    model->setIsUploading(true);
    model->setHasActiveUploads(true);
    const QString moving = env.dir.path() + QStringLiteral("/moving.txt");
    model->applyCoalescedUpdates({ { moving, QStringLiteral("40%") } }, { { moving, 0.4 } });
    QQuickWindow* window = show(screenWithOverlaySnippet, { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    for (const QPoint point : { QPoint(450, 330), QPoint(450, 150) }) {
        SCOPED_TRACE(point.y());
        model->overlay()->present(QVariant());
        QMetaObject::invokeMethod(
            findItem(window->contentItem(), QStringLiteral("backupView")), "presentUploadOverlay");
        QmlTestEngine::settle(100);
        ASSERT_TRUE(model->overlay()->isPresented());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model->overlay()->isPresented(); }, 10000));
    }
    EXPECT_TRUE(model->isUploading());
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// A batch touches the rows of its own files only: the other rows keep their items (a list rebuilt on every batch held
// the window's thread while thousands of small files went up), and a new file's row joins them.
TEST_F(BackupQmlTest, ABatchLeavesTheRowsOfOtherFilesAsTheyWere)
{
    model->setIsUploading(true);
    model->setHasActiveUploads(true);
    const QString first = env.dir.path() + QStringLiteral("/first.txt");
    const QString second = env.dir.path() + QStringLiteral("/second.txt");
    const QString third = env.dir.path() + QStringLiteral("/third.txt");
    model->applyCoalescedUpdates(
        { { first, QStringLiteral("10%") }, { second, QStringLiteral("20%") } }, { { first, 0.1 }, { second, 0.2 } });
    QQuickWindow* window = show(panelSnippet, { 800, 500 }, QString());
    ASSERT_NE(window, nullptr);
    const auto rowOf = [window](const QString& key) {
        QList<QQuickItem*> items { window->contentItem() };
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (item->property("key").toString() == key && item->property("isFadingOut").isValid())
                return item;
            items.append(item->childItems());
        }
        return static_cast<QQuickItem*>(nullptr);
    };
    const QPointer<QQuickItem> firstRow = rowOf(first);
    ASSERT_NE(firstRow, nullptr);

    model->applyCoalescedUpdates(
        { { second, QStringLiteral("60%") }, { third, QStringLiteral("starting") } }, { { second, 0.6 } });
    QmlTestEngine::settle(100);
    EXPECT_EQ(rowOf(first), firstRow.data());
    ASSERT_NE(rowOf(second), nullptr);
    EXPECT_EQ(rowOf(second)->property("status").toString(), QStringLiteral("60%"));
    EXPECT_NE(rowOf(third), nullptr);
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

// Files keep reporting every 150 ms; a file that finished still leaves the panel's list on time.
TEST_F(BackupQmlTest, AFinishedFileLeavesTheListCountedFromWhenItFinished)
{
    model->setIsUploading(true);
    model->setHasActiveUploads(true);
    const QString done = env.dir.path() + QStringLiteral("/done.txt");
    model->applyCoalescedUpdates({ { done, QStringLiteral("checkmark.circle.fill") } }, { { done, 1.0 } });
    ASSERT_NE(show(panelSnippet, { 800, 500 }, QString()), nullptr);
    bool fadedBeforeLeaving = false;
    qint64 leftAfterMs = -1;
    for (int tick = 1; tick * 150 <= 8000 && leftAfterMs < 0; ++tick) {
        env.clock.advance(std::chrono::milliseconds(150));
        const QString moving = env.dir.path() + QStringLiteral("/moving%1.txt").arg(tick % 4);
        model->applyCoalescedUpdates(
            { { moving, QString::number(tick % 100) + u'%' } }, { { moving, (tick % 100) / 100.0 } });
        QTest::qWait(150);
        if (model->fadingUploadKeys().contains(done))
            fadedBeforeLeaving = true;
        if (!model->visibleUploadKeys().contains(done))
            leftAfterMs = tick * 150;
    }
    EXPECT_TRUE(fadedBeforeLeaving);
    EXPECT_GE(leftAfterMs, BackupViewModel::rowFadeAfterMs + BackupViewModel::rowRemoveAfterFadeMs);
    EXPECT_LE(leftAfterMs, BackupViewModel::rowFadeAfterMs + BackupViewModel::rowRemoveAfterFadeMs + 600);
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

} // namespace
} // namespace tarnwick::test
