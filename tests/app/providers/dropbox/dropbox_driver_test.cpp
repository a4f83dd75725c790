// The Dropbox storage driver against the fake cloud: path rules, listings over pages, downloads, revisions, and
// what each route's failures become.

#include "dropbox_test_support.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "app/providers/dropbox/dropbox_token_provider.h"
#include "core/clock.h"
#include "core/platform/container_paths.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace tarnwick::test {
namespace {

// The exact text that every route's 401 failure must carry.
const QString reconnect = QStringLiteral("Dropbox authentication failed. Please reconnect in Settings.");

// Runs the work and returns the Error it throws, or nullopt if it completes. Exceptions of other
// types are not caught here.
std::optional<Error> failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// Lists the "*.tmp" files in the private temp directory, so a test can check that a download
// leaves none behind.
QStringList temporaryFiles()
{
    return QDir(ContainerPaths::privateTempDirectory()).entryList({ QStringLiteral("*.tmp") }, QDir::Files);
}

// Each test gets a signed-in provider, a driver built on it, and the provider's token source,
// which is passed to every call.
class DropboxDriverTest : public DropboxCloudTest {
public:
    DropboxDriverTest()
    {
        const auto [access, refresh] = issueTokens();
        runTask(authProvider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
        tokens = runTask(authProvider->tokenProvider());
    }

    std::shared_ptr<DropboxAuthProvider> authProvider = makeAuthProvider();
    // Declared after authProvider, so the driver is built from a provider that already exists.
    DropboxDriver driver { authProvider };
    std::shared_ptr<TokenProvider> tokens;
    InstantSleeper sleeper;
};

// According to the cases, a parent that is missing, empty, not starting with "/" or "/" plus 20
// letters lists the account root. "/" plus 19 letters keeps its path, and so does 19 accented
// letters, which is 38 bytes in UTF-8.
TEST(DropboxPaths, ListingItemAndChildRules)
{
    struct ListingCase {
        std::optional<QString> id;
        QString path;
    };
    const std::vector<ListingCase> listing {
        { std::nullopt, QString() },
        { QString(), QString() },
        { QStringLiteral("id:abc"), QString() },
        { QStringLiteral("Documents"), QString() },
        { QStringLiteral("/abcdefghijklmnopqrst"), QString() },
        { QStringLiteral("/abcdefghijklmnopqrs"), QStringLiteral("/abcdefghijklmnopqrs") },
        { QStringLiteral("/.tarnwick"), QStringLiteral("/.tarnwick") },
        { QStringLiteral("/my folder with spaces and more"), QStringLiteral("/my folder with spaces and more") },
        { QStringLiteral("/a/b"), QStringLiteral("/a/b") },
        // Characters, not bytes, are counted: 19 accented letters are still too few.
        { QStringLiteral("/ééééééééééééééééééé"), QStringLiteral("/ééééééééééééééééééé") },
    };
    for (const ListingCase& c : listing) {
        SCOPED_TRACE(c.id.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(DropboxDriver::listingPath(c.id), c.path);
    }
    // The parent's trailing slashes are trimmed before the name is joined, so no parent and "///"
    // both yield "/x".
    EXPECT_EQ(DropboxDriver::dropboxPath(std::nullopt, QStringLiteral("x")), QStringLiteral("/x"));
    EXPECT_EQ(DropboxDriver::dropboxPath(QStringLiteral("/a/b/"), QStringLiteral("x")), QStringLiteral("/a/b/x"));
    EXPECT_EQ(DropboxDriver::dropboxPath(QStringLiteral("///"), QStringLiteral("x")), QStringLiteral("/x"));
    // itemPath adds a leading "/" only when there is none, even to a string that starts with
    // "id:".
    EXPECT_EQ(DropboxDriver::itemPath(QStringLiteral("abc")), QStringLiteral("/abc"));
    EXPECT_EQ(DropboxDriver::itemPath(QStringLiteral("/abc")), QStringLiteral("/abc"));
    EXPECT_EQ(DropboxDriver::itemPath(QStringLiteral("id:abc")), QStringLiteral("/id:abc"));
}

TEST_F(DropboxDriverTest, FacadeFieldsFollowTheSignIn)
{
    EXPECT_EQ(driver.displayName(), QStringLiteral("Dropbox"));
    EXPECT_EQ(driver.capabilities(), (StorageProviderCapabilities { false, true, true, 161061273600LL }));
    EXPECT_TRUE(runTask(driver.isSignedIn()));
    EXPECT_TRUE(runTask(driver.tokenProvider()));
    // The driver reports no root folder id even while signed in.
    EXPECT_FALSE(runTask(driver.rootFolderID()).has_value());
    // After signOut the driver reports signed out and offers no token source.
    runTask(authProvider->signOut());
    EXPECT_FALSE(runTask(driver.isSignedIn()));
    EXPECT_FALSE(runTask(driver.tokenProvider()));
}

// Results are lower-case paths. The parent "/.TARNWICK/" is lowered and loses its trailing slash,
// giving "/.tarnwick/docs".
TEST_F(DropboxDriverTest, FoldersAreMadeFoundAndDeletedByTheirLowerCasePath)
{
    EXPECT_EQ(
        runTask(driver.createFolder(QStringLiteral(".tarnwick"), std::nullopt, tokens)), QStringLiteral("/.tarnwick"));
    EXPECT_EQ(runTask(driver.createFolder(QStringLiteral("Docs"), QStringLiteral("/.TARNWICK/"), tokens)),
        QStringLiteral("/.tarnwick/docs"));
    EXPECT_EQ(runTask(driver.findFolder(QStringLiteral("Docs"), QStringLiteral("/.tarnwick"), tokens)),
        QStringLiteral("/.tarnwick/docs"));
    // Dropbox takes names that differ only in letter case for one: "docs" is the folder "Docs".
    EXPECT_EQ(runTask(driver.findFolder(QStringLiteral("docs"), QStringLiteral("/.tarnwick"), tokens)),
        QStringLiteral("/.tarnwick/docs"));
    EXPECT_FALSE(runTask(driver.findFolder(QStringLiteral("docs2"), QStringLiteral("/.tarnwick"), tokens)));
    EXPECT_TRUE(runTask(driver.validate(QStringLiteral("/.tarnwick/docs"), tokens)));

    // Creating a name that already exists fails with code 400 and the create-folder prefix.
    const std::optional<Error> again = failureOf(
        [&] { runTask(driver.createFolder(QStringLiteral("Docs"), QStringLiteral("/.tarnwick"), tokens)); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), 400);
    EXPECT_TRUE(again->description().startsWith(QStringLiteral("Dropbox create folder failed: ")));

    // After the delete, validate finds nothing, and a second delete fails with 400.
    runTask(driver.deleteItem(QStringLiteral("/.tarnwick/docs"), tokens));
    EXPECT_FALSE(runTask(driver.validate(QStringLiteral("/.tarnwick/docs"), tokens)));
    const std::optional<Error> missing
        = failureOf([&] { runTask(driver.deleteItem(QStringLiteral("/.tarnwick/docs"), tokens)); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), 400);
    EXPECT_TRUE(missing->description().startsWith(QStringLiteral("Dropbox delete failed: ")));
}

// A page size of 2 over five children makes three pages: the first listing plus two continue
// requests.
TEST_F(DropboxDriverTest, AListingCollectsEveryPageInOrderAndFailsWholeWhenAPageFails)
{
    cloud.control("PUT", QStringLiteral("/dropbox/settings"), { { QStringLiteral("listPageSize"), 2 } });
    seed({ QJsonObject { { QStringLiteral("name"), QStringLiteral("Root") }, { QStringLiteral("folder"), true },
        { QStringLiteral("children"),
            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
                             { QStringLiteral("content"), QStringLiteral("aa") } },
                QJsonObject { { QStringLiteral("name"), QStringLiteral("Sub") }, { QStringLiteral("folder"), true } },
                QJsonObject { { QStringLiteral("name"), QStringLiteral("c.txt") }, { QStringLiteral("size"), 3 } },
                QJsonObject { { QStringLiteral("name"), QStringLiteral("d.txt") }, { QStringLiteral("size"), 4 } },
                QJsonObject {
                    { QStringLiteral("name"), QStringLiteral("e.txt") }, { QStringLiteral("size"), 5 } } } } } });

    const QList<ProviderItem> items = runTask(driver.listChildren(QStringLiteral("/root"), tokens));
    EXPECT_EQ(requests(QStringLiteral("dropbox.files.list_folder.continue")), 2);
    QStringList names;
    for (const ProviderItem& item : items)
        names.append(item.name);
    names.sort();
    EXPECT_EQ(names, QStringList({ "Sub", "a.txt", "c.txt", "d.txt", "e.txt" }));
    for (const ProviderItem& item : items) {
        SCOPED_TRACE(item.name.toStdString());
        // Each id is the parent path plus the lower-cased name, e.g. "Sub" becomes "/root/sub".
        EXPECT_EQ(item.id, QStringLiteral("/root/") + item.name.toLower());
        EXPECT_EQ(item.isFolder, item.name == u"Sub");
        if (item.isFolder)
            EXPECT_FALSE(item.size.has_value());
        else
            EXPECT_TRUE(item.size.has_value());
    }
    // findChild matches files only, so the folder "Sub" is not found.
    EXPECT_EQ(runTask(driver.findChild(QStringLiteral("d.txt"), QStringLiteral("/root"), tokens)),
        QStringLiteral("/root/d.txt"));
    EXPECT_FALSE(runTask(driver.findChild(QStringLiteral("Sub"), QStringLiteral("/root"), tokens)));

    // The account root: no parent, an empty one, or one of another kind.
    for (const std::optional<QString>& root : { std::optional<QString>(), std::optional<QString>(QString()),
             std::optional<QString>(QStringLiteral("id:abc")), std::optional<QString>(QStringLiteral("Documents")) }) {
        const QList<ProviderItem> top = runTask(driver.listChildren(root, tokens));
        ASSERT_EQ(top.size(), 1);
        EXPECT_EQ(top.first().id, QStringLiteral("/root"));
    }

    // One failing continue page fails the whole listing, and the 500 from the server is reported
    // as 400.
    failNext(QStringLiteral("/2/files/list_folder/continue"), 500);
    const std::optional<Error> failed
        = failureOf([&] { runTask(driver.listChildren(QStringLiteral("/root"), tokens)); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 400);
    EXPECT_TRUE(failed->description().startsWith(QStringLiteral("Dropbox folder listing failed: ")));
}

TEST_F(DropboxDriverTest, DownloadsTheFileOrOneRevisionAndLeavesNoTemporaryFile)
{
    const QJsonArray seeded = seed({ QJsonObject { { QStringLiteral("name"), QStringLiteral("notes.txt") },
        { QStringLiteral("content"), QStringLiteral("second") },
        { QStringLiteral("revisions"),
            QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("first version") } } } } } });
    const QStringList before = temporaryFiles();
    QTemporaryDir target;
    std::vector<double> progress;
    const auto record = [&](double bytes) { progress.push_back(bytes); };

    runTask(driver.downloadFile(
        QStringLiteral("notes.txt"), target.filePath(QStringLiteral("now")), std::nullopt, tokens, record));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("now"))), QByteArray("second"));
    // Progress reports 0 at the start and then 6, the length of "second".
    EXPECT_EQ(progress, (std::vector<double> { 0, 6 }));

    // The current revision comes first, with the rev the seeding returned; the older one follows.
    const QList<FileRevision> revisions = runTask(driver.listRevisions(QStringLiteral("/notes.txt"), tokens));
    ASSERT_EQ(revisions.size(), 2);
    EXPECT_EQ(revisions.first().id, seeded.first().toObject().value(QStringLiteral("rev")).toString());
    const FileRevision& older = revisions.last();
    // 13 is the length of "first version".
    EXPECT_EQ(older.size, 13);
    EXPECT_EQ(older.originalFilename, QStringLiteral("notes.txt"));
    ASSERT_TRUE(older.modifiedTime.has_value());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(*older.modifiedTime)
                    .hasMatch())
        << older.modifiedTime->toStdString();
    // A revision id wins over the file id.
    runTask(driver.downloadFile(
        QStringLiteral("/anything"), target.filePath(QStringLiteral("old")), older.id, tokens, record));
    EXPECT_EQ(readFile(target.filePath(QStringLiteral("old"))), QByteArray("first version"));

    progress.clear();
    const std::optional<Error> missing = failureOf([&] {
        runTask(driver.downloadFile(
            QStringLiteral("/gone.txt"), target.filePath(QStringLiteral("gone")), std::nullopt, tokens, record));
    });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), 400);
    EXPECT_TRUE(missing->description().startsWith(QStringLiteral("Dropbox download failed: ")));
    // A failed download reports only the starting 0. It leaves nothing at the target and no new
    // temporary file.
    EXPECT_EQ(progress, (std::vector<double> { 0 }));
    EXPECT_FALSE(QFile::exists(target.filePath(QStringLiteral("gone"))));
    EXPECT_EQ(temporaryFiles(), before);
    EXPECT_TRUE(
        loggedText().contains(QStringLiteral("[DropboxDriver] Successfully downloaded & decrypted file: notes.txt")));
}

// The seed holds 101 versions, 100 older ones plus the newest, yet exactly 100 come back.
TEST_F(DropboxDriverTest, AtMostOneHundredRevisionsComeBack)
{
    QJsonArray older;
    for (int i = 0; i < 100; ++i)
        older.append(QJsonObject { { QStringLiteral("content"), QString::number(i) } });
    seed({ QJsonObject { { QStringLiteral("name"), QStringLiteral("busy.txt") },
        { QStringLiteral("content"), QStringLiteral("newest") }, { QStringLiteral("revisions"), older } } });
    EXPECT_EQ(runTask(driver.listRevisions(QStringLiteral("busy.txt"), tokens)).size(), 100);
}

// Metadata and folder copy fail with 501, and isInAppDataFolder answers false, all without asking
// the token source.
TEST_F(DropboxDriverTest, OperationsWithoutDropboxWorkAskForNoToken)
{
    auto counting = std::make_shared<FixedTokens>(QStringList { QStringLiteral("unused") });
    const std::optional<Error> metadata = failureOf([&] { runTask(driver.metadata(QStringLiteral("/a"), counting)); });
    const std::optional<Error> copy
        = failureOf([&] { runTask(driver.copyFolder(QStringLiteral("/a"), QStringLiteral("/b"), counting)); });
    ASSERT_TRUE(metadata && copy);
    EXPECT_EQ(metadata->code(), 501);
    EXPECT_EQ(copy->code(), 501);
    EXPECT_FALSE(runTask(driver.isInAppDataFolder(QStringLiteral("/a"), counting)));
    EXPECT_EQ(counting->accessCount(), 0);
}

// The token source's own error (code 2 with its text) must reach the caller as it is, and no
// listing request is sent.
TEST_F(DropboxDriverTest, ATokenSourceFailureReachesTheCallerUnchangedWithoutARequest)
{
    class FailingTokens final : public TokenProvider {
    public:
        QCoro::Task<QString> accessToken() override
        {
            throw makeTarnwickError(TarnwickErrorCode::tokenUnavailable, QStringLiteral("no token today"));
            // This unreachable co_return makes the function a coroutine, so the throw is stored in
            // the task and surfaces where the task is awaited rather than from the call itself.
            co_return QString();
        }
        QCoro::Task<void> refresh() override { co_return; }
    };
    const std::optional<Error> failed
        = failureOf([&] { runTask(driver.listChildren(std::nullopt, std::make_shared<FailingTokens>())); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 2);
    EXPECT_EQ(failed->description(), QStringLiteral("no token today"));
    EXPECT_EQ(requests(QStringLiteral("dropbox.files.list_folder")), 0);
}

// Seven routes, each checked against four error answers, which makes 28 cases.
TEST_F(DropboxDriverTest, EachRoutesFailuresBecomeItsErrors)
{
    seed({ QJsonObject {
        { QStringLiteral("name"), QStringLiteral("f.txt") }, { QStringLiteral("content"), QStringLiteral("x") } } });
    QTemporaryDir target;
    const QString upload = target.filePath(QStringLiteral("up.txt"));
    writeFile(upload, "small file");
    struct Route {
        const char* name;
        QString path;
        QString prefix;
        std::function<void(DropboxDriverTest&)> call;
    };
    const std::vector<Route> routes {
        { "list revisions", QStringLiteral("/2/files/list_revisions"),
            QStringLiteral("Dropbox list revisions failed: "),
            [](DropboxDriverTest& t) { runTask(t.driver.listRevisions(QStringLiteral("/f.txt"), t.tokens)); } },
        { "create folder", QStringLiteral("/2/files/create_folder_v2"),
            QStringLiteral("Dropbox create folder failed: "),
            [](DropboxDriverTest& t) { runTask(t.driver.createFolder(QStringLiteral("n"), std::nullopt, t.tokens)); } },
        { "get metadata", QStringLiteral("/2/files/get_metadata"), QStringLiteral("Dropbox get metadata failed: "),
            [](DropboxDriverTest& t) { runTask(t.driver.validate(QStringLiteral("/f.txt"), t.tokens)); } },
        { "list folder", QStringLiteral("/2/files/list_folder"), QStringLiteral("Dropbox folder listing failed: "),
            [](DropboxDriverTest& t) { runTask(t.driver.listChildren(std::nullopt, t.tokens)); } },
        { "delete", QStringLiteral("/2/files/delete_v2"), QStringLiteral("Dropbox delete failed: "),
            [](DropboxDriverTest& t) { runTask(t.driver.deleteItem(QStringLiteral("/f.txt"), t.tokens)); } },
        { "download", QStringLiteral("/2/files/download"), QStringLiteral("Dropbox download failed: "),
            [&target](DropboxDriverTest& t) {
                runTask(t.driver.downloadFile(
                    QStringLiteral("/f.txt"), target.filePath(QStringLiteral("d")), std::nullopt, t.tokens, {}));
            } },
        { "upload", QStringLiteral("/2/files/upload"), QStringLiteral("Dropbox upload failed: "),
            [&upload](DropboxDriverTest& t) {
                runTask(t.driver.uploadFile(upload, QString(), t.tokens, {}, std::nullopt, std::nullopt, std::nullopt));
            } },
    };
    struct Answer {
        int status;
        QString reason;
    };
    const std::vector<Answer> answers { { 409, QStringLiteral("path/restricted_content") },
        { 429, QStringLiteral("too_many_requests") }, { 503, QString() },
        { 401, QStringLiteral("expired_access_token") } };
    for (const Route& route : routes) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(std::string(route.name) + " " + std::to_string(answer.status));
            // Faults are cleared and the renewal count is noted for each pair, so each check sees
            // only its own effect.
            cloud.control("DELETE", QStringLiteral("/faults"));
            const int renewals = requests(QStringLiteral("oauth.dropbox.token"));
            failNext(route.path, answer.status, -1, answer.reason);
            const std::optional<Error> failed = failureOf([&] { route.call(*this); });
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->domain(), QStringLiteral("Tarnwick"));
            // A 401 becomes the reconnect text after exactly one renewal attempt, and the session
            // stays. A 409, 429 or 503 becomes 400 with the route's prefix and no renewal.
            if (answer.status == 401) {
                EXPECT_EQ(failed->code(), 401);
                EXPECT_EQ(failed->description(), reconnect);
                EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), renewals + 1);
                EXPECT_TRUE(authProvider->heldAccessToken().has_value());
            } else {
                EXPECT_EQ(failed->code(), 400);
                EXPECT_TRUE(failed->description().startsWith(route.prefix)) << failed->description().toStdString();
                EXPECT_EQ(requests(QStringLiteral("oauth.dropbox.token")), renewals);
            }
        }
    }
}

// The server rejects the held token. The first listing still fails with 401, but it renews the
// token, so the next listing succeeds.
TEST_F(DropboxDriverTest, AnAuthenticationFailureRenewsTheTokenForTheNextOperation)
{
    const QString before = *authProvider->heldAccessToken();
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), before } });
    const std::optional<Error> failed = failureOf([&] { runTask(driver.listChildren(std::nullopt, tokens)); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 401);
    EXPECT_NE(authProvider->heldAccessToken(), before);
    EXPECT_NO_THROW(runTask(driver.listChildren(std::nullopt, tokens)));
}

TEST_F(DropboxDriverTest, TheSignInIsForgottenOnlyWhenDropboxRefusesTheRenewal)
{
    // No network for the renewal: the session stays.
    failNext(QStringLiteral("/2/files/list_folder"), 401, 1, QStringLiteral("expired_access_token"));
    // The listing's 401 leads to a renewal that gets no connection, so the error reaches the
    // caller while the token is kept and nothing is logged as cleared.
    dropNext(QStringLiteral("/oauth2/token"), -1);
    EXPECT_EQ(failureOf([&] { runTask(driver.listChildren(std::nullopt, tokens)); })->code(), 401);
    EXPECT_TRUE(authProvider->heldAccessToken().has_value());
    EXPECT_FALSE(loggedText().contains(QStringLiteral("[DropboxDriver] Auth error detected, cleared invalid token")));

    // A refresh token Dropbox no longer takes: the sign-in goes.
    cloud.control("DELETE", QStringLiteral("/faults"));
    // Keeps the current access token but swaps in a refresh token the fake cloud refuses.
    runTask(authProvider->applyToken(
        *authProvider->heldAccessToken(), QStringLiteral("dbid:ada"), QStringLiteral("revoked"), std::nullopt));
    // Now the renewal is refused, so the driver clears the sign-in and logs it.
    failNext(QStringLiteral("/2/files/list_folder"), 401, 1, QStringLiteral("invalid_access_token"));
    EXPECT_EQ(failureOf([&] { runTask(driver.listChildren(std::nullopt, tokens)); })->code(), 401);
    EXPECT_FALSE(authProvider->heldAccessToken().has_value());
    EXPECT_FALSE(runTask(driver.isSignedIn()));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[DropboxDriver] Auth error detected, cleared invalid token")));
}

// Without an existing id, a file goes under the parent (lower-cased) with its own name or the name
// given. With an existing id, the parent and name are ignored and that file is overwritten.
TEST_F(DropboxDriverTest, AnUploadGoesToTheExistingIdOrTheParentAndName)
{
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("a.txt"));
    writeFile(file, "first");
    EXPECT_EQ(runTask(driver.uploadFile(
                  file, QStringLiteral("/.tarnwick/Docs"), tokens, {}, std::nullopt, std::nullopt, std::nullopt)),
        QStringLiteral("/.tarnwick/docs/a.txt"));
    writeFile(file, "second");
    EXPECT_EQ(runTask(driver.uploadFile(file, QStringLiteral("/elsewhere"), tokens, {},
                  QStringLiteral("/.tarnwick/docs/a.txt"), std::nullopt, QStringLiteral("other.txt"))),
        QStringLiteral("/.tarnwick/docs/a.txt"));
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/docs/a.txt")), QByteArray("second"));
    EXPECT_EQ(runTask(driver.uploadFile(file, QStringLiteral("/.tarnwick"), tokens, {}, std::nullopt, std::nullopt,
                  QStringLiteral("named.txt"))),
        QStringLiteral("/.tarnwick/named.txt"));

    // The arguments travel in a header as JSON: a name's "%" signs and letters beyond ASCII arrive as they are.
    const QString percent = QStringLiteral("100% a%20b \u00e9t\u00e9.txt");
    EXPECT_EQ(
        runTask(driver.uploadFile(file, QStringLiteral("/.tarnwick"), tokens, {}, std::nullopt, std::nullopt, percent)),
        QStringLiteral("/.tarnwick/") + percent);
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/") + percent), QByteArray("second"));
    EXPECT_EQ(runTask(driver.findChild(percent, QStringLiteral("/.tarnwick"), tokens)),
        QStringLiteral("/.tarnwick/") + percent);
}

} // namespace
} // namespace tarnwick::test
