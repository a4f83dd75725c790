// Every view of the backup screen loads with its view model without a QML warning; the list in its states, the rows,
// the dialogs and the progress panel mid-run are saved as screenshots (scripts/screenshots).

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "tests/app/shell/qml_test_support.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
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

    TestBackupEnvironment env;
    std::unique_ptr<BackupViewModel> model;
    QmlTestEngine qml;
};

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
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-folders"));
    model->setGodModeEnabled(true);
    model->setIsUploading(true);
    show(screenSnippet, { 860, 560 }, QStringLiteral("backup-folders-uploading-god-mode"));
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
    const QByteArray panel = R"(Rectangle {
        required property BackupViewModel viewModel
        color: Theme.windowBackground
        width: 800; height: 500
        UploadProgressOverlayView { anchors.fill: parent; viewModel: parent.viewModel }
    })";
    model->setIsUploading(true);
    model->setIsAnalysing(true);
    model->setAnalysingCount(120);
    show(panel, { 800, 500 }, QStringLiteral("backup-progress-preparing"));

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
    show(panel, { 800, 500 }, QStringLiteral("backup-progress-uploading"));

    model->setOverallProgress(0.95);
    show(panel, { 800, 500 }, QStringLiteral("backup-progress-finalising"));
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

} // namespace
} // namespace tarnwick::test
