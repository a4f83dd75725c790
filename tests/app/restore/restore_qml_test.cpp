// Every view of the restore screen loads with its view model without a QML warning; the main states are saved as
// screenshots (scripts/screenshots).

#include "restore_test_support.h"

#include "app/providers/google_drive/google_auth_service.h"
#include "app/restore/restore_view_model.h"
#include "app/services/theme/theme_manager.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/mock_token_provider.h"
#include "tests/app/providers/google_drive/google_drive_test_support.h"
#include "tests/app/shell/qml_test_support.h"
#include "tests/app/shell/screen_reader_walk.h"
#include "tests/support/contrast.h"
#include "tests/support/run_task.h"

#include <QAccessible>
#include <QFileDialog>
#include <QQmlComponent>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Imports the statically linked restore module's plugin, so the snippets' import of that module
// resolves.
Q_IMPORT_QML_PLUGIN(Tarnwick_RestorePlugin)

namespace tarnwick::test {
namespace {

class RestoreQmlTest : public ::testing::Test {
protected:
    // The mock tree: Documents with a 180000-byte pdf and an empty Archive, Photos with four
    // 4096-byte pictures (one with a very long name), and notes.txt at the root; their ids are
    // kept for the tests.
    RestoreQmlTest()
    {
        env.driver = driver;
        env.provider = StorageProviderIdentifier::googleDrive;
        // Both env and the driver report Google Drive as their provider.
        driver->provider = StorageProviderIdentifier::googleDrive;
        env.googleTokens = std::make_shared<MockTokenProvider>();
        root = driver->addFolder(QStringLiteral("TarnwickBackup"), std::nullopt);
        docs = driver->addFolder(QStringLiteral("Documents"), root);
        taxes = driver->addFile(QStringLiteral("taxes-2024.pdf"), docs, QByteArray(180000, 'x'));
        driver->addFolder(QStringLiteral("Archive"), docs);
        photos = driver->addFolder(QStringLiteral("Photos"), root);
        for (const QString& name : { QStringLiteral("beach.jpg"), QStringLiteral("city.jpg"),
                 QStringLiteral("mountains-at-dawn-from-the-ridge-above-the-lake-in-early-spring-2023.jpg"),
                 QStringLiteral("forest.jpg") })
            photoFiles.append(driver->addFile(name, photos, QByteArray(4096, 'p')));
        file = driver->addFile(QStringLiteral("notes.txt"), root, QByteArray(2048, 'n'));
        // The account is assigned before env.services() is called for the model, and it stays
        // signed out until signIn().
        env.googleAccount = googleAccount;
        model = std::make_unique<RestoreViewModel>(env.services());
        model->setStorageConnected(true);
        model->attach(googleAccount);
    }

    // The Google account of the screen: signed in, so the header shows the connected badge.
    void signIn() { googleAccount->setSignedInUser(signedInAda(QStringLiteral("token"))); }

    // Loads roots without God Mode, then expands Documents and loads its children, so
    // taxes-2024.pdf and Archive are in the tree; a missing Documents node stops the test.
    void loadTree()
    {
        runTask(model->loadRoots(false));
        CloudNode* node = model->findNode(docs);
        ASSERT_NE(node, nullptr);
        node->setExpanded(true);
        runTask(model->loadChildren(node));
    }

    // Creates the view from a snippet with the view model, shows it and saves a screenshot (when named).
    QQuickWindow* show(const QByteArray& body, QSize size, const QString& screenshot)
    {
        // The imports are added here so each body is just its root item, and the view model goes
        // in as the required viewModel property.
        return qml.showSnippet("import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Restore\n" + body,
            QStringLiteral("Restore"), { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } }, size,
            screenshot, 500);
    }

    // The mock driver that env.driver points at, and that the constructor fills.
    std::shared_ptr<MockRestoreStorageDriver> driver = std::make_shared<MockRestoreStorageDriver>();
    TestRestoreServices env;
    std::unique_ptr<RestoreViewModel> model;
    QmlTestEngine qml;
    std::shared_ptr<GoogleAuthService> googleAccount = std::make_shared<GoogleAuthService>();
    QString root;
    QString docs;
    QString taxes;
    QString photos;
    QStringList photoFiles;
    QString file;
};

// loadsOnAppear false keeps the view from loading when shown, so each screenshot draws just the
// state the test put into the model.
const QByteArray screenSnippet = R"(Rectangle {
    required property RestoreViewModel viewModel
    color: Theme.windowBackground
    RestoreView { anchors.fill: parent; viewModel: parent.viewModel; loadsOnAppear: false }
})";

TEST_F(RestoreQmlTest, TheScreenShowsItsStates)
{
    // Each state is set on the model and then shown: signed out, offline, then signed in with
    // nothing loaded yet.
    model->setStorageConnected(false);
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-signed-out"));
    model->setStorageConnected(true);
    model->setNetworkConnected(false);
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-offline"));
    model->setNetworkConnected(true);
    signIn();
    EXPECT_TRUE(model->isProviderConnected());
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-empty"));

    loadTree();
    model->setSelectedNodeId(docs);
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-tree-folder-selected"));

    model->setSelectedNodeId(file);
    runTask(model->loadRevisions(file));
    // The list is replaced after loading so the timeline draws three revisions, the oldest with no
    // time, size or name.
    model->setRevisions(
        { { QStringLiteral("r3"), QStringLiteral("2024-05-03T09:00:00Z"), 2048, QStringLiteral("notes.txt") },
            { QStringLiteral("r2"), QStringLiteral("2024-05-02T10:00:00Z"), 1900, QStringLiteral("notes.txt") },
            { QStringLiteral("r1"), std::nullopt, std::nullopt, std::nullopt } });
    model->setSelectedRevisionId(QStringLiteral("r2"));
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-file-timeline"));

    // The error is cleared after its screenshot, so it does not carry into later shows.
    model->setErrorMessage(QStringLiteral("Failed to load children: The network connection was lost."));
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-error-alert"));
    model->setErrorMessage(std::nullopt);
    EXPECT_EQ(qml.warnings(), QStringList());
}

// The screen's layout as a person reads it: the title where the backup screen's starts, a long list that stops
// above the footer, and a full-area message that can be read.
TEST_F(RestoreQmlTest, TheTitleListAndMessagesSitWhereTheyCanBeRead)
{
    model->setStorageConnected(true);
    model->setNetworkConnected(true);
    signIn();
    // Forty more files at the root make the tree longer than the 600-pixel window, so its end must
    // be cut off above the footer.
    for (int index = 0; index < 40; ++index)
        driver->addFile(QStringLiteral("picture-%1.jpg").arg(index), root, "x");
    loadTree();
    // Both themes are checked, each shown in a fresh window.
    for (const AppTheme theme : { AppTheme::light, AppTheme::dark }) {
        ThemeManager::shared().setTheme(theme);
        QQuickWindow* window = show(screenSnippet, { 900, 600 }, QString());
        ASSERT_NE(window, nullptr);
        QQuickItem* screen = window->contentItem();
        QQuickItem* title = QmlTestEngine::findItem(screen, QStringLiteral("screenTitle"));
        QQuickItem* tree = QmlTestEngine::findItem(screen, QStringLiteral("restoreTree"));
        QQuickItem* footer = QmlTestEngine::findItem(screen, QStringLiteral("restoreFooter"));
        ASSERT_TRUE(title && tree && footer);
        // The title's left edge must sit 24 pixels into the window.
        EXPECT_DOUBLE_EQ(title->mapToScene(QPointF(0, 0)).x(), 24);
        // In scene coordinates, the tree's bottom edge may not pass the footer's top.
        EXPECT_LE(tree->mapToScene(QPointF(0, tree->height())).y(), footer->mapToScene(QPointF(0, 0)).y());
    }
    // With the tree cleared, the empty-state message fills the area.
    model->resetBrowsingState();
    for (const AppTheme theme : { AppTheme::light, AppTheme::dark }) {
        ThemeManager::shared().setTheme(theme);
        QQuickWindow* window = show(screenSnippet, { 900, 600 }, QString());
        ASSERT_NE(window, nullptr);
        QQuickItem* message = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("emptyStateMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        QColor colour = message->property("color").value<QColor>();
        // The text colour's alpha is scaled by the item's opacity, so a faded message is judged as
        // drawn; 4.5:1 is the usual minimum contrast for normal text.
        colour.setAlphaF(float(colour.alphaF() * message->opacity()));
        // The background is the snippet's Rectangle, the content item's first child.
        const QColor background = window->contentItem()->childItems().first()->property("color").value<QColor>();
        EXPECT_GE(test::contrastRatio(colour, background), 4.5);
    }
    // ThemeManager is shared, so the theme goes back to system for the tests that follow.
    ThemeManager::shared().setTheme(AppTheme::system);
    EXPECT_EQ(qml.warnings(), QStringList());
}

// The screen as the main window keeps it: built once, shown and hidden with its tab. Shown after a backup it lists
// the backup; signed out it lets the tree go.
TEST_F(RestoreQmlTest, TheScreenReloadsWhenShownAndClearsWhenSignedOut)
{
    // A second, empty driver replaces the fixture's in env; the test expects the model to reach it
    // there, so content added to it later shows on reload.
    const auto backedUpLater = std::make_shared<MockRestoreStorageDriver>();
    backedUpLater->provider = StorageProviderIdentifier::googleDrive;
    env.driver = backedUpLater;
    signIn();
    // This view keeps loadsOnAppear at its default and loads once shown, finding no backup root at
    // first.
    QQuickWindow* window = show(R"(Rectangle {
        required property RestoreViewModel viewModel
        color: Theme.windowBackground
        RestoreView { anchors.fill: parent; viewModel: parent.viewModel }
    })",
        { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    QQuickItem* tab = window->contentItem()->childItems().first();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshing(); }, 5000));
    EXPECT_FALSE(model->hasContent());
    EXPECT_TRUE(QmlTestEngine::findItem(tab, QStringLiteral("emptyStateMessage"))->isVisible());

    // The backup is added while the tab is hidden, so only the reload on showing it again can list
    // it.
    tab->setVisible(false);
    const QString backupRoot = backedUpLater->addFolder(QStringLiteral("TarnwickBackup"), std::nullopt);
    backedUpLater->addFile(QStringLiteral("diary.txt"), backupRoot, "dear diary");
    tab->setVisible(true);
    EXPECT_TRUE(QTest::qWaitFor([this] { return model->hasContent() && !model->isRefreshing(); }, 5000));
    QmlTestEngine::settle(100);
    EXPECT_NE(QmlTestEngine::findText(tab, QStringLiteral("diary.txt")), nullptr);

    // Turning storage off clears the content and the root id at once, with no wait.
    model->setStorageConnected(false);
    EXPECT_FALSE(model->hasContent());
    EXPECT_EQ(model->rootFolderIdText(), QString());
}

// Every QML timer that the item or one below it holds.
QList<QObject*> timersBelow(QQuickItem* item)
{
    QList<QObject*> timers;
    // Non-visual children such as a Timer sit in an item's resources list, not in childItems, so
    // that list is read for each item.
    QQmlListReference resources(item, "resources");
    for (qsizetype index = 0; index < resources.count(); ++index) {
        QObject* resource = resources.at(index);
        // QQmlTimer is the class behind QML's Timer type; it is matched by class name because that
        // class is not public C++ API.
        if (resource && qstrcmp(resource->metaObject()->className(), "QQmlTimer") == 0)
            timers.append(resource);
    }
    // Recurses into each visual child, so timers nested at any depth are collected.
    for (QQuickItem* child : item->childItems())
        timers.append(timersBelow(child));
    return timers;
}

// A folder's chevron, clicked or pressed through the screen reader, closes the open folder and selects it, though a
// file below it was selected; the row it belongs to stays alive while its handler runs.
TEST_F(RestoreQmlTest, AChevronClosesItsFolderAndSelectsIt)
{
    signIn();
    loadTree();
    QQuickWindow* window = show(screenSnippet, { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    CloudNode* documents = model->findNode(docs);
    ASSERT_NE(documents, nullptr);
    // Two ways to press a chevron: a mouse click on its item, and the accessibility press action a
    // screen reader sends.
    const std::vector<std::pair<const char*, std::function<void(QAccessibleInterface*)>>> presses {
        { "a click",
            [](QAccessibleInterface* chevron) { QmlTestEngine::click(qobject_cast<QQuickItem*>(chevron->object())); } },
        { "the reader's press",
            [](QAccessibleInterface* chevron) {
                chevron->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } },
    };
    for (const auto& [how, press] : presses) {
        SCOPED_TRACE(how);
        // Each round opens Documents again and selects taxes-2024.pdf below it, so the press must
        // move the selection up to the folder.
        documents->setExpanded(true);
        model->setSelectedNodeId(taxes);
        const auto taxesShown = [window] {
            return QmlTestEngine::findText(window->contentItem(), QStringLiteral("taxes-2024.pdf")) != nullptr;
        };
        ASSERT_TRUE(QTest::qWaitFor(taxesShown, 10000));
        // The one open folder's chevron is the one that offers to close.
        QAccessibleInterface* chevron = screenReaderNode(window, QStringLiteral("Collapse folder"));
        ASSERT_NE(chevron, nullptr);
        ASSERT_NE(chevron->actionInterface(), nullptr);
        press(chevron);
        // Closing the folder takes its file rows off the screen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !taxesShown(); }, 10000));
        EXPECT_FALSE(documents->isExpanded());
        EXPECT_EQ(model->selectedNodeIdText(), docs);
        EXPECT_EQ(qml.warnings(), QStringList());
    }
}

// A preference written while the screen shows reaches it through the change notice; nothing on the screen polls.
TEST_F(RestoreQmlTest, TheShownPreferencesFollowAChangeWithoutPolling)
{
    // A file with the .enc suffix at the root, shown with its suffix while encryption is off.
    driver->addFile(QStringLiteral("report.pdf.enc"), root, "sealed");
    signIn();
    loadTree();
    QQuickWindow* window = show(screenSnippet, { 900, 600 }, QString());
    ASSERT_NE(window, nullptr);
    QQuickItem* screen = window->contentItem();
    EXPECT_NE(QmlTestEngine::findText(screen, QStringLiteral("report.pdf.enc")), nullptr);
    // A timer both repeating and running would be polling; if one is found, its interval goes into
    // the failure message.
    for (const QObject* timer : timersBelow(screen)) {
        EXPECT_FALSE(timer->property("repeat").toBool() && timer->property("running").toBool())
            << "a timer repeats every " << timer->property("interval").toInt() << " ms";
    }

    // The preference is written through a SharedDefaults of its own, and one pass of the event
    // loop delivers the change notice to the model.
    env.encryption = true;
    QTemporaryDir folder;
    SharedDefaults preferences(folder.filePath(QStringLiteral("preferences.json")));
    preferences.setValue(QStringLiteral("isEncryptionEnabled"), true);
    QCoreApplication::processEvents();
    // With encryption on, the model strips the .enc suffix and hides the export-to-Drive action,
    // and the row then reads report.pdf.
    EXPECT_TRUE(model->stripEncSuffix());
    EXPECT_FALSE(model->showExportToDrive());
    QmlTestEngine::settle(50);
    EXPECT_NE(QmlTestEngine::findText(screen, QStringLiteral("report.pdf")), nullptr);
    EXPECT_EQ(qml.warnings(), QStringList());
}

// Keys typed into a file chooser over the window, or into a panel over the screen, never move the revision selection;
// typed into the window itself they do.
TEST_F(RestoreQmlTest, KeysTypedIntoADialogNeverReachTheTimeline)
{
    // Three revisions newest first with r2 in the middle, so a key moving the pick either way
    // would change it.
    model->setRevisions({ { QStringLiteral("r3"), QStringLiteral("2024-05-03T09:00:00Z"), 3, QStringLiteral("n") },
        { QStringLiteral("r2"), QStringLiteral("2024-05-02T10:00:00Z"), 2, QStringLiteral("n") },
        { QStringLiteral("r1"), QStringLiteral("2024-05-01T10:00:00Z"), 1, QStringLiteral("n") } });
    model->setSelectedRevisionId(QStringLiteral("r2"));
    QQuickWindow* window = show(R"(Rectangle {
        required property RestoreViewModel viewModel
        color: Theme.windowBackground
        TimelineView { anchors.fill: parent; viewModel: parent.viewModel; fileDisplayName: "diary.txt" }
    })",
        { 380, 340 }, QString());
    ASSERT_NE(window, nullptr);
    // The pick is checked after every key, because a pair typed in turn, such as Down then Up,
    // could move it and move it back.
    const QList<Qt::Key> keys { Qt::Key_J, Qt::Key_Down, Qt::Key_K, Qt::Key_Up };

    QFileDialog chooser(nullptr, QStringLiteral("Select destination folder"));
    // The non-native dialog is a Qt window that QTest can type into.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    for (const Qt::Key key : keys) {
        QTest::keyClick(chooser.windowHandle(), key);
        EXPECT_EQ(model->selectedRevisionIdText(), QStringLiteral("r2")) << "a key typed into the chooser moved it";
    }
    chooser.close();

    // A panel presented over the screen; keys typed into the window while it shows must move
    // nothing.
    env.overlay.present(QVariant());
    for (const Qt::Key key : keys) {
        QTest::keyClick(window, key);
        EXPECT_EQ(model->selectedRevisionIdText(), QStringLiteral("r2")) << "a key typed into the panel moved it";
    }
    env.overlay.dismiss();

    // With the panel gone the window takes J, which moves the pick from r2 to the older r1.
    QTest::keyClick(window, Qt::Key_J);
    EXPECT_EQ(model->selectedRevisionIdText(), QStringLiteral("r1"));
}

TEST_F(RestoreQmlTest, EachViewLoadsOnItsOwn)
{
    loadTree();
    struct View {
        QString screenshot; // none: loaded only (it draws nothing by itself)
        QSize size;
        QByteArray body;
    };
    // Each body's root item takes the view model; the last, a hidden RestoreScreen, has no
    // screenshot name and is only loaded.
    const std::vector<View> views {
        { QStringLiteral("restore-progress-card"), { 800, 500 }, R"(Item {
            required property RestoreViewModel viewModel
            width: 800; height: 500
            RestoreProgressOverlayView { anchors.fill: parent; viewModel: parent.viewModel }
        })" },
        { QStringLiteral("restore-export-sheet"), { 460, 200 }, R"(Rectangle {
            required property RestoreViewModel viewModel
            color: Theme.windowBackground
            width: 460; height: 200
            ExportSheet { anchors.centerIn: parent; width: 420; node: viewModel.rootNodes[0]; defaultFileName: "Documents" }
        })" },
        { QStringLiteral("restore-delete-confirmation"), { 400, 220 }, R"(Rectangle {
            required property RestoreViewModel viewModel
            color: Theme.windowBackground
            width: 400; height: 220
            ForceDeleteConfirmation { anchors.centerIn: parent; width: 360; displayName: "Documents" }
        })" },
        { QStringLiteral("restore-node-rows"), { 420, 160 }, R"(Rectangle {
            required property RestoreViewModel viewModel
            color: Theme.windowBackground
            width: 420; height: 160
            Column {
                anchors.fill: parent
                Repeater {
                    model: viewModel.treeRows
                    Loader {
                        id: treeRow
                        required property string kind
                        required property CloudNode node
                        required property int indentation
                        active: kind === "node"
                        sourceComponent: NodeRow {
                            width: 420
                            node: treeRow.node
                            indentation: treeRow.indentation
                            selectedNodeId: viewModel.selectedNodeId
                            showExportToDrive: true
                        }
                    }
                }
            }
        })" },
        { QStringLiteral("restore-detail-pane-empty"), { 380, 400 }, R"(Rectangle {
            required property RestoreViewModel viewModel
            color: Theme.windowBackground
            width: 380; height: 400
            RestoreDetailPane { anchors.fill: parent; viewModel: parent.viewModel; selectedNode: null }
        })" },
        { QStringLiteral("restore-timeline"), { 380, 340 }, R"(Rectangle {
            required property RestoreViewModel viewModel
            color: Theme.windowBackground
            width: 380; height: 340
            TimelineView { anchors.fill: parent; viewModel: parent.viewModel; fileDisplayName: "notes.txt" }
        })" },
        { QString(), { 900, 600 }, R"(Item {
            required property RestoreViewModel viewModel
            width: 900; height: 600
            RestoreScreen { anchors.fill: parent; visible: false }
        })" },
    };
    // Documents selected and two revisions with the older r1 picked, shared by every view below.
    model->setSelectedNodeId(docs);
    model->setRevisions({ { QStringLiteral("r2"), QStringLiteral("2024-05-02T10:00:00Z"), 1900, QStringLiteral("n") },
        { QStringLiteral("r1"), QStringLiteral("2024-05-01T10:00:00Z"), 1800, QStringLiteral("n") } });
    model->setSelectedRevisionId(QStringLiteral("r1"));
    // Warnings are checked after each view, so the trace names the view that raised one.
    for (const View& view : views) {
        SCOPED_TRACE(view.screenshot.toStdString());
        show(view.body, view.size, view.screenshot);
        EXPECT_EQ(qml.warnings(), QStringList());
    }
}

TEST_F(RestoreQmlTest, ARunningRestoreShowsItsProgress)
{
    signIn();
    loadTree();
    // The restore of Photos waits at its third file: two are done, the third is under way.
    driver->heldDownloads.insert(photoFiles[2]);
    QTemporaryDir destination;
    // The restore task is kept and not run to the end here; the test waits on the completed count
    // while the download is held.
    auto running = model->restore(model->findNode(photos), std::nullopt, destination.path());
    ASSERT_TRUE(QTest::qWaitFor([this] { return model->restoreCompletedCount() == 2; }, 5000));
    EXPECT_TRUE(model->isRestoring());

    show(R"(Rectangle {
        required property RestoreViewModel viewModel
        color: Theme.windowBackground
        RestoreProgressOverlayView { anchors.centerIn: parent; width: 800; height: 500; viewModel: parent.viewModel }
    })",
        { 880, 560 }, QStringLiteral("restore-progress-running"));
    // With the card hidden, the footer offers it again.
    show(screenSnippet, { 900, 600 }, QStringLiteral("restore-screen-restoring"));
    EXPECT_EQ(qml.warnings(), QStringList());

    // Clearing the held set lets the third download, and so the restore, finish.
    driver->heldDownloads.clear();
    runTask(std::move(running));
    EXPECT_FALSE(model->isRestoring());
    // Five entries: the Photos folder and its four files.
    EXPECT_EQ(treeBelow(destination.path()).size(), 5);
}

} // namespace
} // namespace tarnwick::test
