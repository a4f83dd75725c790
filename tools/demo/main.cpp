// tarnwick-demo-state: puts an account into the state a returning Tarnwick user has, through the stores the
// application reads, and prints what the application recorded.
//
//   tarnwick-demo-state sign-in-google --user-id ID --email E --name N --refresh-token T --scope S [--scope S…]
//   tarnwick-demo-state sign-in-dropbox --user-id ACCOUNT-ID --access-token T [--refresh-token R]
//   tarnwick-demo-state sign-in-box --user-id USER-ID --access-token T [--refresh-token R]
//   tarnwick-demo-state select-folder PATH
//   tarnwick-demo-state reports

#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/providers/google_drive/google_token_store.h"
#include "app/services/app_logger.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"
#include "tools/demo/provider_sign_in.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace tarnwick;

namespace {

void print(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
}

void fail(const QString& line)
{
    std::fputs(qPrintable(QStringLiteral("tarnwick-demo-state: ") + line + u'\n'), stderr);
}

QCoro::Task<void> saveSignIn(GoogleUser user, int* exitCode)
{
    try {
        GoogleTokenStore store;
        auto saving = store.save(user);
        co_await std::move(saving);
        const QString vault = VaultUID::forGoogleAccount(user.userID);
        VaultManager::shared().addConnectedVaultUID(vault);
        VaultManager::shared().setActiveVaultUID(vault);
        print(QStringLiteral("Signed in %1 (vault %2)").arg(user.profile->email.value_or(QString()), vault));
        *exitCode = 0;
    } catch (const std::exception& error) {
        fail(QStringLiteral("cannot keep the sign-in: ") + QString::fromUtf8(error.what()));
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

// A Dropbox or Box sign-in, as `keep` stores it.
QCoro::Task<void> saveProviderSignIn(
    std::function<QCoro::Task<QString>(demo::ProviderSignIn)> keep, demo::ProviderSignIn signIn, int* exitCode)
{
    try {
        auto keeping = keep(signIn);
        const QString vault = co_await std::move(keeping);
        print(QStringLiteral("Signed in %1 (vault %2)").arg(signIn.accountID, vault));
        *exitCode = 0;
    } catch (const std::exception& error) {
        fail(QStringLiteral("cannot keep the sign-in: ") + QString::fromUtf8(error.what()));
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

int selectFolder(const QString& path)
{
    const QString folder = QDir(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        fail(folder + QStringLiteral(" is not a folder"));
        return 1;
    }
    const QString vault = VaultManager::shared().activeVaultUID();
    if (!BookmarkManager::saveBookmark(folder, vault)) {
        fail(QStringLiteral("cannot bookmark ") + folder);
        return 1;
    }
    BackupRootRegistry::shared().registerPath(folder);
    print(QStringLiteral("Selected %1 for backup").arg(folder));
    return 0;
}

int printReports()
{
    QFile file(ReportsStore::defaultStoreURL());
    if (!file.open(QIODevice::ReadOnly)) {
        print(QStringLiteral("No activity reports yet."));
        return 0;
    }
    const QJsonArray reports = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& value : reports) {
        const BackupReport report = BackupReport::fromJson(value);
        print(QStringLiteral("%1  %2  uploaded %3, unchanged %4, failed %5")
                  .arg(report.createdAt().toLocalTime().toString(Qt::ISODate),
                      report.success() ? QStringLiteral("succeeded") : QStringLiteral("FAILED"))
                  .arg(report.uploadedFileCount())
                  .arg(report.unchangedFileCount())
                  .arg(report.failedFileCount()));
        for (const QString& folder : report.includedFolders())
            print(QStringLiteral("    folder: ") + folder);
        for (const QString& failed : report.failedFiles())
            print(QStringLiteral("    failed: ") + failed);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-demo-state"));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("sign-in-google, sign-in-dropbox, sign-in-box, select-folder or reports"));
    parser.addOption({ QStringLiteral("user-id"), QStringLiteral("account id"), QStringLiteral("id") });
    parser.addOption({ QStringLiteral("access-token"), QStringLiteral("access token"), QStringLiteral("token") });
    parser.addOption({ QStringLiteral("email"), QStringLiteral("e-mail address"), QStringLiteral("email") });
    parser.addOption({ QStringLiteral("name"), QStringLiteral("display name"), QStringLiteral("name") });
    parser.addOption({ QStringLiteral("refresh-token"), QStringLiteral("refresh token"), QStringLiteral("token") });
    parser.addOption(
        { QStringLiteral("scope"), QStringLiteral("granted scope (repeatable)"), QStringLiteral("scope") });
    parser.process(application);
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);

    if (command == QLatin1String("select-folder") && positional.size() == 2)
        return selectFolder(positional.at(1));
    if (command == QLatin1String("reports"))
        return printReports();
    int exitCode = 1;
    if (command == QLatin1String("sign-in-dropbox") || command == QLatin1String("sign-in-box")) {
        if (!parser.isSet(QStringLiteral("user-id")) || !parser.isSet(QStringLiteral("access-token")))
            parser.showHelp(2);
        demo::ProviderSignIn signIn { parser.value(QStringLiteral("user-id")),
            parser.value(QStringLiteral("access-token")), std::nullopt };
        if (parser.isSet(QStringLiteral("refresh-token")))
            signIn.refreshToken = parser.value(QStringLiteral("refresh-token"));
        std::function<QCoro::Task<QString>(demo::ProviderSignIn)> keep
            = command == QLatin1String("sign-in-dropbox") ? &demo::keepDropboxSignIn : &demo::keepBoxSignIn;
        QTimer::singleShot(0, [&] {
            auto saving = saveProviderSignIn(keep, signIn, &exitCode);
            Q_UNUSED(saving);
        });
        application.exec();
        AppLogger::shared().flush();
        return exitCode;
    }
    if (command != QLatin1String("sign-in-google") || !parser.isSet(QStringLiteral("user-id"))
        || !parser.isSet(QStringLiteral("refresh-token"))) {
        parser.showHelp(2);
    }

    GoogleUser user;
    user.userID = parser.value(QStringLiteral("user-id"));
    user.refreshToken = parser.value(QStringLiteral("refresh-token"));
    user.grantedScopes = parser.values(QStringLiteral("scope"));
    user.profile = GoogleUser::Profile { parser.value(QStringLiteral("name")), parser.value(QStringLiteral("email")) };
    // No access token is kept: the application refreshes one when it restores the sign-in, as after a long pause.
    QTimer::singleShot(0, [&] {
        auto saving = saveSignIn(user, &exitCode);
        Q_UNUSED(saving);
    });
    application.exec();
    AppLogger::shared().flush();
    return exitCode;
}
