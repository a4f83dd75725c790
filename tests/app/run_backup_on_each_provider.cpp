/*
 * Gives the run-backup fixture one of three provider descriptions as its parameter, and in SetUp
 * creates the test account on the fake cloud and then signs it in for that provider through the
 * demo-state program. Drive signs in through the base fixture's Google helper, while Dropbox and
 * Box first ask the fake for a grant, which leaves an access token in apiToken and returns a
 * refresh token, then pass both tokens to the demo-state program. The other helpers read the
 * fake's tree, request counters and fault list, each choosing its route by the parameter's name,
 * and rely on the account SetUp created.
 */
#include "run_backup_on_each_provider.h"

#include <QJsonArray>

namespace tarnwick::test {

namespace {

// The same account id creates the account, signs it in and names the Drive tree that backupRoot
// reads, so these three must agree.
const QString googleAccount = QStringLiteral("e2e-ada");
const QString googleClientID = QStringLiteral("tarnwick-e2e.apps.googleusercontent.com");

// Compares names exactly and returns the first match; a node with no "children" array, or an empty
// object, reads as an empty array and gives nullopt.
std::optional<QJsonObject> childNamed(const QJsonObject& folder, const QString& name)
{
    for (const QJsonValue& child : folder.value(QStringLiteral("children")).toArray()) {
        if (child.toObject().value(QStringLiteral("name")).toString() == name)
            return child.toObject();
    }
    return std::nullopt;
}

} // namespace

// gtest uses this overload to print the parameter by its short name in test output, not as raw
// struct bytes.
void PrintTo(const CloudProvider& provider, std::ostream* out)
{
    *out << provider.name;
}

// Each list holds the fake's request-counter keys for routes that store file content;
// uploadRequests sums exactly these, so an upload through a route not listed here is not counted.
const CloudProvider googleDriveProvider { "googleDrive", QStringLiteral("Google Drive"),
    { QStringLiteral("drive.upload.media.create"), QStringLiteral("drive.upload.media.update"),
        QStringLiteral("drive.upload.multipart.create"), QStringLiteral("drive.upload.multipart.update"),
        QStringLiteral("drive.upload.resumable.create"), QStringLiteral("drive.upload.resumable.update") } };
const CloudProvider dropboxProvider { "dropbox", QStringLiteral("Dropbox"),
    { QStringLiteral("dropbox.files.upload"), QStringLiteral("dropbox.files.upload_session.start") } };
const CloudProvider boxProvider { "box", QStringLiteral("Box"),
    { QStringLiteral("box.upload.file"), QStringLiteral("box.upload.version"), QStringLiteral("box.sessions.create"),
        QStringLiteral("box.sessions.createVersion") } };

const QString RunBackupOnEachProvider::email = QStringLiteral("ada@example.com");

void RunBackupOnEachProvider::SetUp()
{
    // When the base setup skipped, the fake is not asked for anything here.
    RunBackupProgramFixture::SetUp();
    if (IsSkipped())
        return;
    // Keeps the id the fake answers; Box's sign-in passes it as its user id.
    m_accountID = cloud
                      ->control("POST", QStringLiteral("/accounts"),
                          { { QStringLiteral("id"), googleAccount }, { QStringLiteral("email"), email },
                              { QStringLiteral("name"), QStringLiteral("Ada Lovelace") } })
                      .json()
                      .value(QStringLiteral("id"))
                      .toString();
    signIn();
}

void RunBackupOnEachProvider::signIn()
{
    if (isDrive()) {
        // Drive needs its client id as a property before signing in; Dropbox and Box set theirs
        // inside their own helpers.
        setProperty(QStringLiteral("GIDClientID"), googleClientID);
        signInGoogle(googleAccount, googleClientID);
    } else if (isDropbox()) {
        signInDropbox();
    } else {
        signInBox();
    }
}

QString RunBackupOnEachProvider::issueGrant(const QString& clientID, const QStringList& scopes, int expiresIn)
{
    // Asks the fake for tokens of `email` with a refresh token; the access token lands in
    // apiToken, which signInDropbox then uses at once for its account lookup.
    const QJsonObject grant
        = cloud
              ->control("POST", QStringLiteral("/tokens"),
                  { { QStringLiteral("account"), email },
                      { QStringLiteral("scopes"), QJsonArray::fromStringList(scopes) },
                      { QStringLiteral("clientId"), clientID }, { QStringLiteral("expiresIn"), expiresIn },
                      { QStringLiteral("refreshToken"), true } })
              .json();
    apiToken = grant.value(QStringLiteral("accessToken")).toString();
    return grant.value(QStringLiteral("refreshToken")).toString();
}

void RunBackupOnEachProvider::signInDropbox()
{
    const QString appKey = QStringLiteral("tarnwick-e2e-dropbox");
    setProperty(QStringLiteral("DropboxAppKey"), appKey);
    const QString refreshToken = issueGrant(appKey,
        { QStringLiteral("account_info.read"), QStringLiteral("files.content.read"),
            QStringLiteral("files.content.write"), QStringLiteral("files.metadata.read"),
            QStringLiteral("files.metadata.write") },
        14400);
    // Dropbox names the account by an id of its own, as the sign-in reads it.
    const QString dropboxID
        = cloud
              ->request(QStringLiteral("dropbox-api"), "POST", QStringLiteral("/2/users/get_current_account"), {},
                  { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + apiToken } })
              .json()
              .value(QStringLiteral("account_id"))
              .toString();
    // A failing ASSERT_EQ returns only from this void helper; SetUp goes on, but the test is
    // already marked failed.
    ASSERT_EQ(demoState({ QStringLiteral("sign-in-dropbox"), QStringLiteral("--user-id"), dropboxID,
                  QStringLiteral("--access-token"), apiToken, QStringLiteral("--refresh-token"), refreshToken }),
        0);
}

void RunBackupOnEachProvider::signInBox()
{
    const QString clientID = QStringLiteral("tarnwick-e2e-box");
    setProperty(QStringLiteral("BoxClientID"), clientID);
    // The token-exchange backend renews the sign-in by its refresh token.
    const QString refreshToken = issueGrant(clientID, { QStringLiteral("root_readwrite") }, 3600);
    // Unlike Dropbox, whose user id comes from the provider's account endpoint, Box takes the
    // fake's own account id.
    ASSERT_EQ(demoState({ QStringLiteral("sign-in-box"), QStringLiteral("--user-id"), m_accountID,
                  QStringLiteral("--access-token"), apiToken, QStringLiteral("--refresh-token"), refreshToken }),
        0);
}

std::optional<QJsonObject> RunBackupOnEachProvider::backupRoot() const
{
    // Drive's root is the "TarnwickBackup" folder in the application data space.
    if (isDrive()) {
        const QJsonObject appData
            = cloud
                  ->control("GET",
                      QStringLiteral("/drive/accounts/") + googleAccount + QStringLiteral("/tree?space=appDataFolder"))
                  .json();
        return childNamed(appData, QStringLiteral("TarnwickBackup"));
    }
    // Dropbox's and Box's root is the ".tarnwick" folder at the top of the account's tree, Box's
    // read from folder 0; nullopt when that tree has no such child.
    const QJsonObject tree = isDropbox()
        ? cloud->control("GET", QStringLiteral("/dropbox/accounts/%1/tree").arg(email)).json()
        : cloud->control("GET", QStringLiteral("/box/accounts/%1/tree?folder=0").arg(email)).json();
    return childNamed(tree, QStringLiteral(".tarnwick"));
}

QString RunBackupOnEachProvider::backedUpFolderID(const QString& name) const
{
    // A missing root turns into an empty object, so the lookup finds nothing and the answer is an
    // empty string rather than an error.
    const std::optional<QJsonObject> folder = childNamed(backupRoot().value_or(QJsonObject()), name);
    return folder ? folder->value(QStringLiteral("id")).toString() : QString();
}

int RunBackupOnEachProvider::uploadRequests() const
{
    int count = 0;
    // Sums the counters of the parameter's own routes only, so requests to another provider's
    // routes never count.
    for (const QString& route : GetParam().uploadRoutes)
        count += cloud->requestCount(route);
    return count;
}

int RunBackupOnEachProvider::faultOnCheckOf(const QString& id, QJsonObject fault, int checks)
{
    // `checks` becomes the fault's count, so only that many matching requests are hit.
    fault.insert(QStringLiteral("count"), checks);
    if (isDrive()) {
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        // Drive's check is a GET of the item by id.
        fault.insert(QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + id));
    } else if (isDropbox()) {
        fault.insert(QStringLiteral("method"), QStringLiteral("POST"));
        // Dropbox's path carries no id, so `id` plays no part here.
        fault.insert(QStringLiteral("path"), QStringLiteral("/2/files/get_metadata"));
    } else {
        // Box is asked for the id as a file first; the 404 sends the check on to the folder.
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        // Only the folders route is faulted, the second of Box's two requests.
        fault.insert(QStringLiteral("path"), QString(QStringLiteral("/2.0/folders/") + id));
    }
    // Returns whatever id the fake assigns to the fault.
    return cloud->addFault(fault);
}

} // namespace tarnwick::test
