// The Box storage driver against the fake's Box API: listing, folders, downloads, deletion, copies, metadata and
// revisions, and the registration that builds it.

#include "box_test_support.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/box/box_driver.h"
#include "app/providers/box/box_registration.h"
#include "app/services/preferences/box_upload_settings.h"
#include "core/error.h"
#include "core/platform/container_paths.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tarnwick::test {
namespace {

QString errorText(const std::function<void()>& run, int* code = nullptr)
{
    try {
        run();
    } catch (const Error& error) {
        if (code)
            *code = error.code();
        return error.description();
    }
    return QString();
}

QJsonObject file(const QString& name, const QString& content)
{
    return { { QStringLiteral("name"), name }, { QStringLiteral("content"), content } };
}

QJsonObject folder(const QString& name, const QJsonArray& children = {})
{
    return { { QStringLiteral("name"), name }, { QStringLiteral("folder"), true },
        { QStringLiteral("children"), children } };
}

QString idOf(const QJsonValue& item)
{
    return item.toObject().value(QStringLiteral("id")).toString();
}

class BoxDriverTest : public BoxCloudTest {
protected:
    BoxDriverTest()
        : provider(signedInProvider())
        , driver(std::make_shared<BoxDriver>(provider))
        , tokens(runTask(driver->tokenProvider()))
    {
    }

    std::shared_ptr<BoxAuthProvider> provider;
    std::shared_ptr<BoxDriver> driver;
    std::shared_ptr<TokenProvider> tokens;
    QTemporaryDir local;
};

TEST_F(BoxDriverTest, AListingOfMoreThanAThousandItemsIsReadPageByPageInBoxsOrder)
{
    QJsonArray items;
    for (int i = 0; i < 2500; ++i)
        items.append(
            QJsonObject { { QStringLiteral("name"), QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')) },
                { QStringLiteral("size"), i + 1 } });
    const QString parent = idOf(seed(QStringLiteral("0"), { folder(QStringLiteral("big")) }).first());
    seed(parent, items);

    const QList<ProviderItem> listed = runTask(driver->listChildren(parent, tokens));
    ASSERT_EQ(listed.size(), 2500);
    EXPECT_EQ(requests(QStringLiteral("box.folders.items")), 3);
    for (int i = 0; i < 2500; ++i) {
        EXPECT_EQ(listed[i].name, QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        EXPECT_FALSE(listed[i].isFolder);
        EXPECT_EQ(listed[i].size, i + 1);
    }
}

TEST_F(BoxDriverTest, AFolderOfMoreThanElevenThousandItemsIsListedWhole)
{
    // Box refuses offsets past 10,000: only its markers reach the end of a folder this large.
    constexpr int count = 11001;
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')) } });
    const QString parent = idOf(seed(QStringLiteral("0"), { folder(QStringLiteral("huge")) }).first());
    seed(parent, items);

    const QList<ProviderItem> listed = runTask(driver->listChildren(parent, tokens));
    ASSERT_EQ(listed.size(), count);
    EXPECT_EQ(requests(QStringLiteral("box.folders.items")), 12);
    EXPECT_EQ(listed.last().name, QStringLiteral("f%1").arg(count - 1, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(runTask(driver->findChild(listed.last().name, parent, tokens)), listed.last().id);
}

TEST_F(BoxDriverTest, AnEmptyParentMeansTheCachedRootAndAVanishedRootFallsBackToBoxsRoot)
{
    const QString root = idOf(seed(QStringLiteral("0"),
        { folder(QStringLiteral(".tarnwick"), { file(QStringLiteral("a"), QStringLiteral("1")) }) })
                                  .first());
    runTask(provider->applyToken({ *provider->currentAccessToken(), std::nullopt, 3600, adaID(), {}, root }));
    EXPECT_EQ(runTask(driver->rootFolderID()), root);
    EXPECT_EQ(runTask(driver->listChildren(std::nullopt, tokens)).size(), 1);
    const QString made = runTask(driver->createFolder(QStringLiteral("Documents"), QString(), tokens));
    EXPECT_EQ(runTask(driver->findFolder(QStringLiteral("Documents"), root, tokens)), made);

    runTask(driver->deleteItem(root, tokens));
    // Asked for by id, a vanished root is a 404 and forgets the cache; asked for without one, Box's root is listed.
    int code = 0;
    EXPECT_EQ(errorText([&] { runTask(driver->listChildren(root, tokens)); }, &code),
        QStringLiteral("Folder not found. Please refresh."));
    EXPECT_EQ(code, 404);
    EXPECT_EQ(provider->folderID(), std::nullopt);
    runTask(provider->applyToken({ *provider->currentAccessToken(), std::nullopt, 3600, adaID(), {}, root }));
    EXPECT_TRUE(runTask(driver->listChildren(std::nullopt, tokens)).isEmpty());
    EXPECT_EQ(provider->folderID(), std::nullopt);
    EXPECT_EQ(runTask(driver->rootFolderID()), std::nullopt);
}

TEST_F(BoxDriverTest, ADownloadFollowsTheRedirectWithoutTheTokenAndDecryptsPlainFilesThrough)
{
    // A temporary folder of this test's own, to see that the download leaves nothing in it.
    TempEnvironment env;
    env.set("TMPDIR", env.path(QStringLiteral("tmp")).toLocal8Bit());
    QDir().mkpath(env.path(QStringLiteral("tmp")));
    const QString id
        = idOf(seed(QStringLiteral("0"), { file(QStringLiteral("note.txt"), QStringLiteral("hello box")) }).first());
    const QString destination = local.filePath(QStringLiteral("note.txt"));
    QList<double> progress;
    runTask(driver->downloadFile(id, destination, QString(), tokens, [&](double value) { progress.append(value); }));

    QFile written(destination);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("hello box"));
    EXPECT_EQ(progress, (QList<double> { 0, 9 }));
    EXPECT_EQ(requests(QStringLiteral("box.download")), 1);
    EXPECT_EQ(requests(QStringLiteral("box.download.authorized")), 0);
    // No temporary copy stays behind.
    EXPECT_EQ(QDir(ContainerPaths::privateTempDirectory()).entryList(QDir::Files), QStringList());
}

TEST_F(BoxDriverTest, ADownloadNotReadyYetIsAskedForAgainAndNeverRestoredEmpty)
{
    // The store's own delayed write must not meet the fake sleeper.
    ResumableUploadStateStore::shared().flushNow();
    ResumableUploadStateStore::shared().waitForFlushThreadForTesting();
    FakeSleeper sleeper;
    const QString id = idOf(
        seed(QStringLiteral("0"), { file(QStringLiteral("late.txt"), QStringLiteral("worth the wait")) }).first());
    const QString destination = local.filePath(QStringLiteral("late.txt"));

    boxSettings(
        { { QStringLiteral("downloadNotReadyResponses"), 2 }, { QStringLiteral("downloadRetryAfterSeconds"), 3 } });
    runTask(driver->downloadFile(id, destination, std::nullopt, tokens, {}));
    QFile written(destination);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("worth the wait"));
    EXPECT_EQ(sleeper.sleeps(),
        (std::vector<std::chrono::milliseconds> { std::chrono::seconds(3), std::chrono::seconds(3) }));

    // Never ready: the download fails, and nothing is written at the destination.
    const QString never = local.filePath(QStringLiteral("never.txt"));
    boxSettings({ { QStringLiteral("downloadNotReadyResponses"), 100 } });
    int code = 0;
    EXPECT_TRUE(errorText([&] { runTask(driver->downloadFile(id, never, std::nullopt, tokens, {})); }, &code)
                    .startsWith(QStringLiteral("Box download failed: ")));
    EXPECT_EQ(code, 400);
    EXPECT_FALSE(QFile::exists(never));
}

TEST_F(BoxDriverTest, VersionsListTheCurrentOneFirstAndEachDownloadsItsOwnContent)
{
    const QJsonObject seeded = seed(QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("doc.txt") },
            { QStringLiteral("content"), QStringLiteral("third") },
            { QStringLiteral("revisions"),
                QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("first") } },
                    QJsonObject { { QStringLiteral("content"), QStringLiteral("second!") } } } } } })
                                   .first()
                                   .toObject();
    const QString id = seeded.value(QStringLiteral("id")).toString();

    const QList<FileRevision> revisions = runTask(driver->listRevisions(id, tokens));
    ASSERT_EQ(revisions.size(), 3);
    // The current version is a revision like the others: its own version id, selectable and restorable.
    const QJsonArray versionIDs = seeded.value(QStringLiteral("versions")).toArray();
    ASSERT_EQ(versionIDs.size(), 3);
    EXPECT_EQ(revisions[0].id, versionIDs.last().toString());
    EXPECT_EQ(revisions[0].size, 5);
    EXPECT_EQ(revisions[0].originalFilename, QStringLiteral("doc.txt"));
    // Every time in one form, so that ordering and display agree.
    static const QRegularExpression oneForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const FileRevision& revision : revisions) {
        SCOPED_TRACE(revision.id.toStdString());
        EXPECT_FALSE(revision.id.isEmpty());
        ASSERT_TRUE(revision.modifiedTime.has_value());
        EXPECT_TRUE(oneForm.match(*revision.modifiedTime).hasMatch()) << revision.modifiedTime->toStdString();
    }
    QStringList contents;
    for (const FileRevision& revision : revisions) {
        const QString destination = local.filePath(QStringLiteral("v") + QString::number(contents.size()));
        runTask(driver->downloadFile(id, destination, revision.id, tokens, {}));
        QFile written(destination);
        EXPECT_TRUE(written.open(QIODevice::ReadOnly));
        contents.append(QString::fromUtf8(written.readAll()));
    }
    // Box lists the earlier versions newest first.
    EXPECT_EQ(contents, (QStringList { QStringLiteral("third"), QStringLiteral("second!"), QStringLiteral("first") }));

    // A file without earlier versions, and one whose versions are refused, list the current version alone.
    const QString single
        = idOf(seed(QStringLiteral("0"), { file(QStringLiteral("one.txt"), QStringLiteral("x")) }).first());
    EXPECT_EQ(runTask(driver->listRevisions(single, tokens)).size(), 1);
    failNext(QStringLiteral("GET"), QStringLiteral("/2.0/files/*/versions"), 403);
    EXPECT_EQ(runTask(driver->listRevisions(id, tokens)).size(), 1);
}

TEST_F(BoxDriverTest, AFolderCopyRebuildsTheTreeAndSkipsAFileBoxRefuses)
{
    const QJsonArray made = seed(QStringLiteral("0"),
        { folder(QStringLiteral("source"),
              { file(QStringLiteral("a.txt"), QStringLiteral("A")), file(QStringLiteral("b.txt"), QStringLiteral("B")),
                  folder(QStringLiteral("sub"), { file(QStringLiteral("c.txt"), QStringLiteral("C")) }) }),
            folder(QStringLiteral("target")) });
    const QString source = idOf(made[0]);
    const QString target = idOf(made[1]);
    failNext(QStringLiteral("POST"), QStringLiteral("/2.0/files/*/copy"), 500);

    const QString copy = runTask(driver->copyFolder(source, target, tokens));
    const QList<ProviderItem> top = runTask(driver->listChildren(copy, tokens));
    QStringList names;
    for (const ProviderItem& item : top)
        names.append(item.name);
    names.sort();
    // Box lists folders first: the copy of "c.txt" was refused, the rest of the tree is there.
    EXPECT_EQ(names, (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub") }));
    const std::optional<QString> sub = runTask(driver->findFolder(QStringLiteral("sub"), copy, tokens));
    ASSERT_TRUE(sub.has_value());
    EXPECT_TRUE(runTask(driver->listChildren(*sub, tokens)).isEmpty());
    EXPECT_EQ(storedContent(*runTask(driver->findChild(QStringLiteral("b.txt"), copy, tokens))), QByteArray("B"));

    // A copy into its own tree ends.
    const QString inside = runTask(
        driver->copyFolder(source, *runTask(driver->findFolder(QStringLiteral("sub"), source, tokens)), tokens));
    EXPECT_FALSE(inside.isEmpty());
}

TEST_F(BoxDriverTest, DeletionValidationAndMetadataReadBoxsAnswers)
{
    const QJsonArray made = seed(QStringLiteral("0"),
        { file(QStringLiteral("f.txt"), QStringLiteral("12345")),
            folder(QStringLiteral("d"), { file(QStringLiteral("x"), QStringLiteral("x")) }) });
    const QString fileID = idOf(made[0]);
    const QString folderID = idOf(made[1]);

    const FileMetadata fileMetadata = runTask(driver->metadata(fileID, tokens));
    EXPECT_EQ(fileMetadata.name, QStringLiteral("f.txt"));
    EXPECT_EQ(fileMetadata.size, 5);
    EXPECT_FALSE(fileMetadata.isFolder);
    EXPECT_EQ(fileMetadata.mimeType, QStringLiteral("file"));
    EXPECT_TRUE(runTask(driver->validate(fileID, tokens)));
    EXPECT_TRUE(runTask(driver->validate(folderID, tokens)));
    EXPECT_FALSE(runTask(driver->validate(QStringLiteral("99999999"), tokens)));
    EXPECT_FALSE(runTask(driver->validate(QStringLiteral("bad id"), tokens)));
    EXPECT_FALSE(runTask(driver->isInAppDataFolder(fileID, tokens)));

    runTask(driver->deleteItem(folderID, tokens));
    runTask(driver->deleteItem(fileID, tokens));
    EXPECT_FALSE(runTask(driver->validate(fileID, tokens)));
    EXPECT_FALSE(runTask(driver->validate(folderID, tokens)));
    int code = 0;
    EXPECT_EQ(errorText([&] { runTask(driver->deleteItem(fileID, tokens)); }, &code)
                  .count(QStringLiteral("Box delete failed: ")),
        2);
    EXPECT_EQ(code, 400);
    EXPECT_TRUE(errorText([&] { runTask(driver->metadata(fileID, tokens)); }, &code)
                    .startsWith(QStringLiteral("Box metadata retrieval failed: ")));
}

TEST_F(BoxDriverTest, ARefusedTokenIsRefreshedOnceOrSignsTheAccountOut)
{
    // A token Box no longer takes, and no backend session to refresh it: the account is signed out.
    cloud.control("POST", QStringLiteral("/tokens/expire"),
        { { QStringLiteral("accessToken"), *provider->currentAccessToken() } });
    int code = 0;
    EXPECT_EQ(errorText([&] { runTask(driver->listChildren(QStringLiteral("0"), tokens)); }, &code),
        QStringLiteral("Box authentication failed. Please reconnect in Settings."));
    EXPECT_EQ(code, 401);
    EXPECT_FALSE(runTask(provider->isSignedIn()));
}

TEST_F(BoxDriverTest, FolderCreationAndUploadFailuresCarryTheirTexts)
{
    const QString made = runTask(driver->createFolder(QStringLiteral("Same"), QStringLiteral("0"), tokens));
    EXPECT_FALSE(made.isEmpty());
    int code = 0;
    EXPECT_TRUE(
        errorText([&] { runTask(driver->createFolder(QStringLiteral("Same"), QStringLiteral("0"), tokens)); }, &code)
            .startsWith(QStringLiteral("Box create folder failed: ")));
    EXPECT_EQ(code, 400);

    // An empty file is stored like any other.
    const QString empty = local.filePath(QStringLiteral("empty"));
    writePatternFile(empty, 0);
    const QString emptyID = runTask(driver->uploadFile(empty, made, tokens, {}, {}, {}, {}));
    EXPECT_EQ(storedFile(emptyID).value(QStringLiteral("size")), QJsonValue(0));
    EXPECT_EQ(requests(QStringLiteral("box.files.preflight")), 1);
    // A missing file fails with the file system's error, not one of the driver's.
    try {
        runTask(driver->uploadFile(local.filePath(QStringLiteral("missing")), made, tokens, {}, {}, {}, {}));
        ADD_FAILURE() << "a missing file uploaded";
    } catch (const Error& error) {
        EXPECT_NE(error.domain(), QStringLiteral("Tarnwick"));
    }

    const QString name = local.filePath(QStringLiteral("report.pdf"));
    writePatternFile(name, 1000);
    const QString id = runTask(driver->uploadFile(name, made, tokens, {}, {}, {}, {}));
    EXPECT_EQ(storedFile(id).value(QStringLiteral("name")), QStringLiteral("report.pdf"));
    failNext(QStringLiteral("POST"), QStringLiteral("/api/2.0/files/content"), 403);
    const QString other = local.filePath(QStringLiteral("other.bin"));
    writePatternFile(other, 10);
    EXPECT_EQ(errorText([&] { runTask(driver->uploadFile(other, made, tokens, {}, {}, {}, {})); }, &code),
        QStringLiteral("Box upload failed: Storage quota exceeded"));
}

TEST_F(BoxDriverTest, TheUploadConfigurationFollowsTheBoxSettings)
{
    BoxUploadSettings::setMemoryBufferMB(20);
    const BoxResumableUploader::UploadConfig config = BoxDriver::uploadConfig();
    EXPECT_EQ(config.chunkSize, 20971520);
    EXPECT_EQ(config.largeFileThresholdBytes, 52428800);
    EXPECT_EQ(config.maxConcurrentChunks, 5);
    EXPECT_EQ(config.maxRetries, 5);
    EXPECT_EQ(config.baseRetryDelay, 1.0);
    BoxUploadSettings::setMemoryBufferMB(10);
}

TEST_F(BoxDriverTest, TheRegistryBuildsOneDriverOverTheRegisteredBoxSignIn)
{
    AuthManager authManager;
    StorageDriverManager drivers(authManager);
    const std::shared_ptr<BoxAuthProvider> registered = registerBoxProvider(authManager, drivers, provider);
    EXPECT_EQ(registered, provider);
    const std::shared_ptr<StorageDriver> built = runTask(drivers.driver(StorageProviderIdentifier::box));
    EXPECT_EQ(built, runTask(drivers.driver(StorageProviderIdentifier::box)));
    EXPECT_EQ(built->displayName(), QStringLiteral("Box"));
    EXPECT_EQ(built->capabilities().maxFileSize, 5LL * 1024 * 1024 * 1024 * 1024);
    EXPECT_TRUE(runTask(built->isSignedIn()));
    EXPECT_EQ(runTask(built->userEmail()), adaEmail);
}

} // namespace
} // namespace tarnwick::test
