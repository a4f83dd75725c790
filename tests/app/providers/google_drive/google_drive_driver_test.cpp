// The Drive driver, folder resolver and download manager against the fake cloud's Drive v3.

#include "google_drive_test_support.h"

#include "app/engine/errors/http_status_error.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_driver.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "core/platform/container_paths.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QJsonArray>

namespace tarnwick::test {
namespace {

// findFolder treats this name specially: it searches app data first, then the visible Drive (the
// second test's table). Any other name gets one search of the visible Drive.
const QString backupRoot = QStringLiteral("TarnwickBackup");

// Builds a folder entry for the fake cloud's seed. The "children" key is added only when there are
// children, so a leaf folder carries no empty array.
QJsonObject folder(const QString& name, const QJsonArray& children = {})
{
    QJsonObject item { { QStringLiteral("name"), name }, { QStringLiteral("folder"), true } };
    if (!children.isEmpty())
        item.insert(QStringLiteral("children"), children);
    return item;
}

// Builds a file entry whose current content is `content`. Each older content becomes a revision,
// oldest first. The revision test seeds two older contents and gets three revisions, with the
// current content last.
QJsonObject file(const QString& name, const QString& content, const QStringList& olderContents = {})
{
    QJsonObject item { { QStringLiteral("name"), name }, { QStringLiteral("content"), content } };
    QJsonArray revisions;
    for (const QString& older : olderContents)
        revisions.append(QJsonObject { { QStringLiteral("content"), older } });
    if (!revisions.isEmpty())
        item.insert(QStringLiteral("revisions"), revisions);
    return item;
}

// Reads the "id" the fake gave the seeded item at `index`. Seed returns items in the order they
// were given, so index 0 is the first item seeded.
QString idOf(const QJsonArray& created, int index = 0)
{
    return created.at(index).toObject().value(QStringLiteral("id")).toString();
}

// What a download left in a folder: the names of its entries, hidden ones included. A download stages its bytes
// beside the destination, never in the temporary folder.
QStringList entriesOf(const QString& folder)
{
    // Hidden is included so that a staging file whose name starts with a dot would still be
    // listed. Entries are sorted by name, so a one-name list compares exactly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Fixture with the test account signed in to a Google auth service, a driver built over that
// service, and a fixed token provider that serves the fake's token to the operations that take a
// token source.
class GoogleDriveDriverTest : public DriveCloudTest {
protected:
    // Members are initialised in declaration order, so `token` is set before `tokens` copies it.
    // Declaring `tokens` above `token` would hand the provider an unset string.
    GoogleDriveDriverTest()
        : token(driveToken())
        , service(std::make_shared<GoogleAuthService>(
              std::make_shared<GoogleSignInClient>(std::make_shared<FollowingBrowser>())))
        , tokens(std::make_shared<FixedTokenProvider>(QStringList { token }))
    {
        // The user is signed in before the driver is made, so the driver starts out signed in.
        service->setSignedInUser(signedInAda(token));
        driver = std::make_shared<GoogleDriveDriver>(service);
    }

    // Counts the Drive file-list requests the fake has served. Tests take the count before an
    // operation and compare the difference, because earlier rows or setup also search.
    int searches() const { return requests(QStringLiteral("drive.files.list")); }

    // The error an operation throws; fails the test when it succeeds.
    template <typename T> std::exception_ptr failureOf(QCoro::Task<T>&& task)
    {
        try {
            runTask(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the operation succeeded";
        return nullptr;
    }

    // The access token the fake issued for the test account, also given raw to the static
    // DriveFolderResolver calls.
    QString token;
    std::shared_ptr<GoogleAuthService> service;
    // Serves `token` to driver and manager calls; rows that reset the cloud replace it.
    std::shared_ptr<FixedTokenProvider> tokens;
    std::shared_ptr<GoogleDriveDriver> driver;
};

// Checks the values the driver answers without asking Drive, and that a direct upload is refused
// with code 400.
TEST_F(GoogleDriveDriverTest, ReportsItsFixedFactsAndRefusesDirectUploadsWithoutARequest)
{
    EXPECT_EQ(driver->providerID(), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(driver->displayName(), QStringLiteral("Google Drive"));
    EXPECT_EQ(driver->capabilities(), (StorageProviderCapabilities { true, true, true, std::nullopt }));
    EXPECT_TRUE(runTask(driver->isSignedIn()));
    EXPECT_EQ(runTask(driver->userEmail()), adaEmail);
    // A snapshot of the per-route request counters after the sign-in checks. Comparing it at the
    // end proves that neither rootFolderID nor the refused upload reached the server.
    const QJsonObject before = cloud.counters().value(QStringLiteral("requests")).toObject();
    EXPECT_EQ(runTask(driver->rootFolderID()), std::nullopt);
    try {
        runTask(driver->uploadFile(
            QStringLiteral("/tmp/x"), QStringLiteral("parent"), tokens, {}, std::nullopt, std::nullopt, std::nullopt));
        FAIL() << "a direct upload succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 400);
        EXPECT_EQ(
            error.description(), QStringLiteral("Direct uploadFile not yet implemented - use BackupDriver instead"));
    }
    EXPECT_EQ(cloud.counters().value(QStringLiteral("requests")).toObject(), before);
}

TEST_F(GoogleDriveDriverTest, TheBackupRootIsLookedForInAppDataFirstThenInTheVisibleDrive)
{
    // inAppData and visible say where a root folder is seeded. appDataSearchFails makes the first
    // file search answer 500. searches is how many file-list requests the row may make.
    struct Case {
        const char* name;
        bool inAppData;
        bool visible;
        bool appDataSearchFails;
        enum { appData, visibleOne, none, error } expected;
        int searches;
    };
    // Example row "only visible (older versions)": the app-data search finds nothing, then a
    // second search finds the visible root. That gives 2 searches and the visible id.
    const std::vector<Case> cases {
        { "only in app data", true, false, false, Case::appData, 1 },
        { "in both", true, true, false, Case::appData, 1 },
        { "only visible (older versions)", false, true, false, Case::visibleOne, 2 },
        { "nowhere", false, false, false, Case::none, 2 },
        { "app data search fails, visible found", true, true, true, Case::visibleOne, 2 },
        // Answering "none" here would make the caller create a second root.
        { "app data search fails, nothing visible", true, false, true, Case::error, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty cloud, so the account, the token and the provider that
        // serves it are all made anew.
        cloud.reset();
        cloud.createAccount(adaEmail, adaName);
        token = driveToken();
        tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
        const QString appDataID
            = c.inAppData ? idOf(seed(QStringLiteral("appDataFolder"), { folder(backupRoot) })) : QString();
        const QString visibleID = c.visible ? idOf(seed(QStringLiteral("root"), { folder(backupRoot) })) : QString();
        // Only the next matching GET fails. That is the app-data search, because it always runs
        // first.
        if (c.appDataSearchFails)
            failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files"), 500);
        const int before = searches();
        // The error row expects a DriveAPIError rather than std::nullopt, since the visible Drive
        // holds no root and the app-data answer is unknown.
        if (c.expected == Case::error) {
            EXPECT_THROW(runTask(driver->findFolder(backupRoot, std::nullopt, tokens)), DriveAPIError);
        } else {
            const std::optional<QString> found = runTask(driver->findFolder(backupRoot, std::nullopt, tokens));
            // Maps the row's expected place to the id seeded there; "none" expects std::nullopt.
            const std::optional<QString> expected = c.expected == Case::appData ? std::optional(appDataID)
                : c.expected == Case::visibleOne                                ? std::optional(visibleID)
                                                                                : std::nullopt;
            EXPECT_EQ(found, expected);
        }
        EXPECT_EQ(searches() - before, c.searches);
    }

    // Any other name is one search of the visible Drive.
    const int before = searches();
    // The row loop has just reset the cloud and seeded no "Photos", so the visible search finds
    // nothing.
    EXPECT_EQ(runTask(driver->findFolder(QStringLiteral("Photos"), std::nullopt, tokens)), std::nullopt);
    EXPECT_EQ(searches() - before, 1);
}

TEST_F(GoogleDriveDriverTest, NamesWithApostrophesBackslashesAndQuerySignsAreFoundExactly)
{
    // Names with a quote, backslashes, a backslash before a quote, URL query signs and non-ASCII
    // letters. Each must reach Drive's query exactly as written.
    const QStringList names { QStringLiteral("Bob's"), QStringLiteral("C:\\backup"), QStringLiteral("it\\'s"),
        QStringLiteral("a+b&c=d #1"), QStringLiteral("naïve 日本") };
    // All folders go first, then all files. Seeded child i is therefore the folder for names[i],
    // and child names.size() + i is its .txt file.
    QJsonArray children;
    for (const QString& name : names)
        children.append(folder(name));
    for (const QString& name : names)
        children.append(file(name + QStringLiteral(".txt"), name));
    const QJsonArray created = seed(QStringLiteral("appDataFolder"), { folder(backupRoot, children) });
    const QString root = idOf(created);
    // The children of the seeded root, in seed order, with the ids the fake gave them.
    const QJsonArray seeded = created.at(0).toObject().value(QStringLiteral("children")).toArray();
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(runTask(driver->findFolder(names[i], root, tokens)), idOf(seeded, i));
        EXPECT_EQ(runTask(DriveFolderResolver::findFile(names[i] + QStringLiteral(".txt"), root, token)),
            idOf(seeded, static_cast<int>(names.size()) + i));
        EXPECT_EQ(runTask(driver->findChild(names[i] + QStringLiteral(".txt"), root, tokens)),
            idOf(seeded, static_cast<int>(names.size()) + i));
    }
    // findChild looks at files only.
    EXPECT_EQ(runTask(driver->findChild(names[0], root, tokens)), std::nullopt);

    // listFolders by name in app data finds only the root. Its children share no name with it, so
    // a search that ignored the parent would list more.
    const QList<DriveFolderResolver::FolderListItem> listed
        = runTask(DriveFolderResolver::listFolders(backupRoot, QStringLiteral("appDataFolder"), token));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, root);
    EXPECT_TRUE(listed.first().createdTime.has_value());
    // The first seeded child is the folder for names[0], whose only parent is the root.
    EXPECT_EQ(runTask(DriveFolderResolver::fetchParents(idOf(seeded), token)), QStringList { root });
    EXPECT_TRUE(runTask(DriveFolderResolver::fetchSpaces(root, token)));
}

// A parents check answers std::nullopt only when Drive says 404. Every other failure, HTTP or
// connection, must throw, so that a missing answer is never read as "no parents".
TEST_F(GoogleDriveDriverTest, OnlyANotFoundMakesAParentsCheckAnswerNoParents)
{
    const QJsonArray created = seed(QStringLiteral("appDataFolder"),
        { folder(backupRoot, { file(QStringLiteral("a.txt"), QStringLiteral("a")) }) });
    const QString root = idOf(created);
    const QString fileID = idOf(created.at(0).toObject().value(QStringLiteral("children")).toArray());
    // Builds a fault that answers with HTTP status `code`.
    const auto status = [](int code) {
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), code } };
    };
    struct Case {
        const char* name;
        QJsonObject fault;
        bool noParents;
    };
    const std::vector<Case> cases {
        { "a 503", status(503), false },
        { "a 429", status(429), false },
        { "a 500", status(500), false },
        { "a dropped connection",
            { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterResponseBytes"), 0 } },
            false },
        { "a reply cut short",
            { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterResponseBytes"), 5 } },
            false },
        { "a 404", status(404), true },
    };
    // Each row is taken by value because its fault gets the method, path and count added before it
    // is installed.
    for (Case testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        // The fault matches the GET of this one file's metadata only.
        testCase.fault.insert(QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + fileID));
        testCase.fault.insert(QStringLiteral("count"), -1);
        cloud.addFault(testCase.fault);
        if (testCase.noParents) {
            EXPECT_EQ(runTask(DriveFolderResolver::fetchParents(fileID, token)), std::nullopt);
        } else {
            EXPECT_ANY_THROW(runTask(DriveFolderResolver::fetchParents(fileID, token)));
        }
        // Clears the fault so the next row, and the final check, meet only their own.
        cloud.control("DELETE", QStringLiteral("/faults"));
    }
    // With no faults left, the same call answers the root again, so the failures above came from
    // the faults alone.
    EXPECT_EQ(runTask(DriveFolderResolver::fetchParents(fileID, token)), QStringList { root });
}

TEST_F(GoogleDriveDriverTest, AQueryDriveAnswersWithAnErrorIsAnErrorNotAnEmptyResult)
{
    const QJsonArray created = seed(QStringLiteral("appDataFolder"),
        { folder(backupRoot, { file(QStringLiteral("a.txt"), QStringLiteral("a")) }) });
    const QString root = idOf(created);
    const QString fileID = idOf(created.at(0).toObject().value(QStringLiteral("children")).toArray());
    // Uses the fixture's token provider, so the manager's requests carry the fake's token.
    DriveDownloadManager manager(tokens);
    struct Case {
        const char* name;
        QString path;
        std::function<QCoro::Task<void>()> run;
    };
    // Awaits any task and drops its result, so that calls returning different types fit one
    // std::function<Task<void>()>.
    const auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
    // Each row names the route its call must request first: the fault on that route must surface
    // as an error, not as an empty answer.
    const std::vector<Case> cases {
        { "folder search", QStringLiteral("/drive/v3/files"),
            [&] {
                return discard(DriveFolderResolver::findFolder(backupRoot, QStringLiteral("appDataFolder"), token));
            } },
        { "item search", QStringLiteral("/drive/v3/files"),
            [&] { return discard(DriveFolderResolver::findFile(QStringLiteral("a.txt"), root, token)); } },
        { "folder list", QStringLiteral("/drive/v3/files"),
            [&] {
                return discard(DriveFolderResolver::listFolders(backupRoot, QStringLiteral("appDataFolder"), token));
            } },
        { "space probe", QStringLiteral("/drive/v3/files/*"),
            [&] { return discard(DriveFolderResolver::findFolder(QStringLiteral("x"), root, token)); } },
        { "listing", QStringLiteral("/drive/v3/files"), [&] { return discard(manager.listChildren(root)); } },
        { "app data test", QStringLiteral("/drive/v3/files/*"),
            [&] { return discard(manager.isInAppDataFolder(root)); } },
        { "revision list", QStringLiteral("/drive/v3/files/*/revisions"),
            [&] { return discard(manager.listRevisions(fileID)); } },
    };
    // A 403 must become insufficientScope. A 500 or 404 must become httpError carrying the same
    // status. Any other exception type escapes the catch and fails the test.
    for (const int status : { 500, 404, 403 }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status));
            failNext(QStringLiteral("GET"), c.path, status);
            try {
                runTask(c.run());
                ADD_FAILURE() << "a refused query answered";
            } catch (const DriveAPIError& error) {
                if (status == 403) {
                    EXPECT_EQ(error.errorCase(), DriveAPIError::Case::insufficientScope);
                } else {
                    EXPECT_EQ(error.errorCase(), DriveAPIError::Case::httpError);
                    EXPECT_EQ(error.status(), status);
                }
            }
        }
    }
}

// An id that holds ? or # must be sent inside one path segment, so none of these calls can reach
// the real file.
TEST_F(GoogleDriveDriverTest, IdsInPathsStayOneSegment)
{
    const QString fileID
        = idOf(seed(QStringLiteral("root"), { file(QStringLiteral("a.txt"), QStringLiteral("secret")) }));
    // Unencoded, the first would fetch the file's content instead of the item asked for, the second lose its end.
    for (const QString& id : QStringList { fileID + QStringLiteral("?alt=media"), fileID + QStringLiteral("#x y") }) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(runTask(driver->metadata(id, tokens)), StorageError);
        EXPECT_FALSE(runTask(driver->validate(id, tokens)));
        EXPECT_THROW(runTask(driver->deleteItem(id, tokens)), StorageError);
        // The download must fail before a destination file is created.
        const QString destination = QDir::temp().filePath(QStringLiteral("tarnwick-path-test"));
        EXPECT_THROW(runTask(driver->downloadFile(id, destination, std::nullopt, tokens, {})), DriveAPIError);
        EXPECT_FALSE(QFile::exists(destination));
    }
    // The plain id still works, so the failures above come from the suffixes alone.
    EXPECT_EQ(runTask(driver->metadata(fileID, tokens)).name, QStringLiteral("a.txt"));
}

TEST_F(GoogleDriveDriverTest, AFolderOf450ItemsIsListedAcrossThreePages)
{
    QJsonArray children;
    for (int i = 0; i < 450; ++i)
        children.append(file(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QString(i % 7, u'x')));
    children.append(folder(QStringLiteral("sub")));
    const QString parent = idOf(seed(QStringLiteral("appDataFolder"), { folder(backupRoot, children) }));
    const int before = searches();
    const QList<ProviderItem> items = runTask(driver->listChildren(parent, tokens));
    // The driver follows page tokens: 451 items take exactly 3 list requests.
    EXPECT_EQ(searches() - before, 3);
    ASSERT_EQ(items.size(), 451);
    for (int i = 0; i < 450; ++i) {
        // ASSERT stops at the first item out of order rather than reporting hundreds.
        ASSERT_EQ(items[i].name, QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        EXPECT_FALSE(items[i].isFolder);
        EXPECT_EQ(items[i].size, i % 7);
    }
    EXPECT_TRUE(items.last().isFolder);
    // A folder has no size, so the listing gives std::nullopt rather than 0.
    EXPECT_EQ(items.last().size, std::nullopt);
}

TEST_F(GoogleDriveDriverTest, ARefusedTokenIsRefreshedOnceForJsonRequestsOnly)
{
    const QString parent = idOf(seed(QStringLiteral("root"),
        { folder(QStringLiteral("docs"), { file(QStringLiteral("a"), QStringLiteral("1")) }) }));
    // A token the fake is then told to expire, so it answers 401 when used.
    const QString expired = driveToken();
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), expired } });
    // Serves the expired token first and the fresh one after a refresh. Listing succeeds after
    // exactly one refresh.
    auto refreshing = std::make_shared<FixedTokenProvider>(QStringList { expired, driveToken() });
    DriveDownloadManager manager(refreshing);
    EXPECT_EQ(runTask(manager.listChildren(parent)).size(), 1);
    EXPECT_EQ(refreshing->refreshCount(), 1);

    // Still refused after the refresh: the second 401 is the answer.
    auto stuck = std::make_shared<FixedTokenProvider>(QStringList { expired });
    DriveDownloadManager stuckManager(stuck);
    try {
        runTask(stuckManager.listChildren(parent));
        FAIL() << "a refused token listed";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("Unauthorized"));
    }
    EXPECT_EQ(stuck->refreshCount(), 1);

    // A 403 is no reason to refresh.
    auto forbidden = std::make_shared<FixedTokenProvider>(QStringList { driveToken() });
    DriveDownloadManager forbiddenManager(forbidden);
    // The pattern with * matches the listing request whatever its query, so it gets the 403.
    failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files*"), 403);
    EXPECT_THROW(runTask(forbiddenManager.listChildren(parent)), DriveAPIError);
    EXPECT_EQ(forbidden->refreshCount(), 0);
}

TEST_F(GoogleDriveDriverTest, AnEarlierRevisionDownloadsItsOwnContent)
{
    const QString fileID = idOf(seed(QStringLiteral("appDataFolder"),
        { file(QStringLiteral("notes.txt"), QStringLiteral("third"),
            { QStringLiteral("first"), QStringLiteral("second!") }) }));
    // Two older contents plus the current one give three revisions, oldest first. The sizes are
    // those of "first" (5) and "second!" (7).
    const QList<DriveRevision> revisions = runTask(driver->downloadManager()->listRevisions(fileID));
    ASSERT_EQ(revisions.size(), 3);
    EXPECT_EQ(revisions[0].size, 5);
    EXPECT_EQ(revisions[1].size, 7);
    EXPECT_TRUE(revisions[0].modifiedTime.has_value());

    TempEnvironment local;
    // Creates the restore folder the downloads write into.
    QDir().mkpath(local.path(QStringLiteral("restore")));
    struct Case {
        std::optional<QString> revision;
        QByteArray content;
    };
    // A std::nullopt revision downloads the current content, "third".
    const std::vector<Case> cases { { revisions[0].id, "first" }, { revisions[1].id, "second!" },
        { std::nullopt, "third" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision.value_or(QStringLiteral("current")).toStdString());
        // Every row writes to the same destination, so each download must replace the earlier
        // bytes completely.
        const QString destination = local.path(QStringLiteral("restore/restored.txt"));
        std::vector<double> progress;
        // Progress reports bytes received so far. The last call must equal the full size, e.g. 7.0
        // for "second!".
        runTask(driver->downloadFile(
            fileID, destination, c.revision, tokens, [&progress](double received) { progress.push_back(received); }));
        EXPECT_EQ(readFile(destination), c.content);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), static_cast<double>(c.content.size()));
    }
    // After three downloads only the destination remains, so no staging file was left behind.
    EXPECT_EQ(entriesOf(local.path(QStringLiteral("restore"))), QStringList { QStringLiteral("restored.txt") });

    // An empty file: one progress call, with 0, and an empty destination.
    const QString emptyID = idOf(seed(QStringLiteral("root"), { file(QStringLiteral("empty"), QString()) }));
    std::vector<double> progress;
    const QString destination = local.path(QStringLiteral("empty"));
    runTask(driver->downloadFile(emptyID, destination, std::nullopt, tokens, [&](double b) { progress.push_back(b); }));
    EXPECT_EQ(progress, std::vector<double> { 0.0 });
    EXPECT_TRUE(QFile::exists(destination));
    EXPECT_EQ(readFile(destination), QByteArray());
}

// A download that fails at any stage must leave the user's existing file as it was and no staging
// file beside it.
TEST_F(GoogleDriveDriverTest, AFailedDownloadWritesNothingAndLeavesNoTemporaryFile)
{
    const QString fileID
        = idOf(seed(QStringLiteral("root"), { file(QStringLiteral("a.txt"), QStringLiteral("content")) }));
    TempEnvironment local;
    const QString destination = local.path(QStringLiteral("restore/kept.txt"));
    struct Case {
        const char* name;
        QString fileID;
        std::optional<QString> revision;
        // A positive value is injected as the HTTP status of the next content request.
        int injectedStatus; // 0: none; -1: the connection is reset after 3 bytes of the content
    };
    const std::vector<Case> cases {
        { "unknown file", QStringLiteral("1doesnotexist"), std::nullopt, 0 },
        { "unknown revision", fileID, QStringLiteral("nope"), 0 },
        { "server error", fileID, std::nullopt, 500 },
        { "refused token", fileID, std::nullopt, 401 },
        { "forbidden", fileID, std::nullopt, 403 },
        { "connection reset mid-file", fileID, std::nullopt, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten before every row, so each row checks that its own failure left these bytes
        // alone.
        writeFile(destination, "what the user had");
        if (c.injectedStatus > 0)
            failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), c.injectedStatus);
        // The reset fires after 3 bytes of the content have been sent. The download must still
        // discard the partial bytes.
        if (c.injectedStatus < 0)
            cloud.addFault(QJsonObject { { QStringLiteral("kind"), QStringLiteral("reset") },
                { QStringLiteral("method"), QStringLiteral("GET") },
                { QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + fileID) },
                { QStringLiteral("afterResponseBytes"), 3 } });
        EXPECT_THROW(runTask(driver->downloadFile(c.fileID, destination, c.revision, tokens, {})), Error);
        // The old content survives: the download never wrote into the destination before
        // succeeding.
        EXPECT_EQ(readFile(destination), QByteArray("what the user had"));
        // Only the original file is in the folder, so the staging file was removed.
        EXPECT_EQ(entriesOf(local.path(QStringLiteral("restore"))), QStringList { QStringLiteral("kept.txt") });
    }
}

TEST_F(GoogleDriveDriverTest, MetadataTellsAMissingItemFromARefusedTokenOrAFailingServer)
{
    // Seeds a 10-byte file and a folder, so that size and isFolder can both be checked.
    const QJsonArray created = seed(QStringLiteral("root"),
        { file(QStringLiteral("report.pdf"), QStringLiteral("1234567890")), folder(QStringLiteral("docs")) });
    const FileMetadata metadata = runTask(driver->metadata(idOf(created), tokens));
    EXPECT_EQ(metadata.name, QStringLiteral("report.pdf"));
    EXPECT_EQ(metadata.size, 10);
    EXPECT_FALSE(metadata.isFolder);
    EXPECT_TRUE(metadata.modifiedTime.has_value());
    EXPECT_TRUE(runTask(driver->metadata(idOf(created, 1), tokens)).isFolder);

    struct Case {
        const char* name;
        int status;
        std::function<void(const std::exception&)> check;
    };
    // Each status must map to its own error kind: 404 to StorageError notFound, 401 to an Error
    // with code 401 in the app's domain, 503 to StorageError network.
    const std::vector<Case> cases {
        { "missing", 404,
            [](const std::exception& e) {
                // The dynamic_cast checks the thrown type. ASSERT_TRUE inside the lambda only
                // leaves the lambda, and the test goes on to the next row.
                const auto* error = dynamic_cast<const StorageError*>(&e);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->errorCase(), StorageError::Case::notFound);
            } },
        { "refused token", 401,
            [](const std::exception& e) {
                const auto* error = dynamic_cast<const Error*>(&e);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), QStringLiteral("Tarnwick"));
                EXPECT_EQ(error->code(), 401);
            } },
        { "failing server", 503,
            [](const std::exception& e) {
                const auto* error = dynamic_cast<const StorageError*>(&e);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->errorCase(), StorageError::Case::network);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), c.status);
        try {
            runTask(driver->metadata(idOf(created), tokens));
            ADD_FAILURE() << "metadata answered";
        } catch (const std::exception& error) {
            c.check(error);
        }
    }
}

TEST_F(GoogleDriveDriverTest, FoldersAreCreatedValidatedAndDeleted)
{
    // Only a backup-root-named folder made directly in app data gets the "tarnwick_root" marker.
    const QString root = runTask(driver->createFolder(backupRoot, QStringLiteral("appDataFolder"), tokens));
    EXPECT_EQ(storedItem(root)
                  .value(QStringLiteral("appProperties"))
                  .toObject()
                  .value(QStringLiteral("tarnwick_root"))
                  .toString(),
        QStringLiteral("1"));
    EXPECT_TRUE(runTask(driver->isInAppDataFolder(root, tokens)));
    // The same name inside the root, another name in app data, and the same name in the visible
    // Drive must all stay unmarked.
    const QString inside = runTask(driver->createFolder(backupRoot, root, tokens));
    const QString other
        = runTask(driver->createFolder(QStringLiteral("Other"), QStringLiteral("appDataFolder"), tokens));
    const QString visible = runTask(driver->createFolder(backupRoot, std::nullopt, tokens));
    for (const QString& id : { inside, other, visible })
        EXPECT_FALSE(storedItem(id).contains(QStringLiteral("appProperties")));
    EXPECT_FALSE(runTask(driver->isInAppDataFolder(visible, tokens)));

    // validate is true only while the item exists. Deleting it a second time must throw notFound,
    // not succeed silently.
    EXPECT_TRUE(runTask(driver->validate(other, tokens)));
    runTask(driver->deleteItem(other, tokens));
    EXPECT_FALSE(runTask(driver->validate(other, tokens)));
    try {
        runTask(driver->deleteItem(other, tokens));
        FAIL() << "deleting a missing item succeeded";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.errorCase(), StorageError::Case::notFound);
    }
}

// Operations that use the sign-in service's own tokens fail as not authenticated once the service
// is gone.
TEST_F(GoogleDriveDriverTest, OnceTheSignInServiceIsGoneItsOwnOperationsAreNotAuthenticated)
{
    const QString fileID = idOf(seed(QStringLiteral("root"), { file(QStringLiteral("a.txt"), QStringLiteral("a")) }));
    // Drops the fixture's pointer to the service. The answers below expect the driver no longer to
    // reach it.
    service.reset();
    EXPECT_FALSE(runTask(driver->isSignedIn()));
    EXPECT_TRUE(runTask(driver->tokenProvider()) == nullptr);
    // Runs an operation and expects Error 401 "Not authenticated". Success, or any error type
    // other than Error, fails the test.
    const auto expectNotAuthenticated = [](const std::function<void()>& run) {
        try {
            run();
            ADD_FAILURE() << "answered without a sign-in service";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), 401);
            EXPECT_EQ(error.description(), QStringLiteral("Not authenticated"));
        }
    };
    expectNotAuthenticated([&] { runTask(driver->listChildren(QStringLiteral("root"), tokens)); });
    expectNotAuthenticated(
        [&] { runTask(driver->findChild(QStringLiteral("a.txt"), QStringLiteral("root"), tokens)); });
    expectNotAuthenticated([&] { runTask(driver->isInAppDataFolder(fileID, tokens)); });
    expectNotAuthenticated(
        [&] { runTask(driver->downloadFile(fileID, QStringLiteral("/tmp/x"), std::nullopt, tokens, {})); });
    // The operations that take the caller's token source still work.
    EXPECT_EQ(runTask(driver->metadata(fileID, tokens)).name, QStringLiteral("a.txt"));
    EXPECT_TRUE(runTask(driver->validate(fileID, tokens)));
}

} // namespace
} // namespace tarnwick::test
