/*
 * Builds the restore view model's service bundle from a test fixture's fields and adds small file
 * and dialog helpers for restore tests. Every callback from services() captures this, so each call
 * reads the fixture's fields at that moment, and the fixture must outlive any RestoreServices
 * taken from it. A test can therefore change the driver, the provider or a flag after building a
 * model, and the model sees the change on its next call. The export and scope callbacks count each
 * attempt and then await the test's own coroutine. The report store writes into a temporary folder
 * that reportFile reads back.
 */
#include "restore_test_support.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

namespace tarnwick::test {

namespace {

// Wraps a driver that already exists in a finished task, which meets driverFor's coroutine
// signature without any real waiting.
QCoro::Task<std::shared_ptr<StorageDriver>> readyDriver(std::shared_ptr<StorageDriver> driver)
{
    co_return driver;
}

} // namespace

// reports is built after reportFolder, which the header declares before it, so the temporary
// folder exists when the store gets its path.
TestRestoreServices::TestRestoreServices()
    : reports(std::make_unique<ReportsStore>(reportFolder.filePath(QStringLiteral("reports.json"))))
{
}

QByteArray TestRestoreServices::reportFile()
{
    // Reads the same path the store was given; a file that is missing or unreadable comes back
    // empty through readBytes.
    return readBytes(reportFolder.filePath(QStringLiteral("reports.json")));
}

RestoreServices TestRestoreServices::services()
{
    RestoreServices result;
    // The callbacks capture this rather than copies of the fields, so a field changed after
    // services() is seen on the next call.
    result.activeProvider = [this] { return provider; };
    // The provider identifier is ignored, so every provider gets the one driver set on the
    // fixture.
    result.driverFor = [this](StorageProviderIdentifier) { return readyDriver(driver); };
    result.isEncryptionEnabled = [this] { return encryption; };
    result.isGodModeEnabled = [this] { return godMode; };
    result.dateFormat = [] { return QStringLiteral("YMD"); };
    result.googleAuthService = [this] { return googleAccount; };
    // The auth service passed in is ignored, and the fixture's token provider is returned as it
    // stands.
    result.googleTokenProvider = [this](std::weak_ptr<GoogleAuthService>) { return googleTokens; };
    // No backup root folders are ever listed.
    result.listBackupRootFolders = [](QString) -> QCoro::Task<QList<DriveFolderResolver::FolderListItem>> {
        co_return QList<DriveFolderResolver::FolderListItem>();
    };
    // The attempt is counted before the test's function runs, so an attempt that throws is counted
    // too. The token provider is dropped.
    result.exportFolder = [this](QString source, std::shared_ptr<TokenProvider>) -> QCoro::Task<QString> {
        ++exportAttempts;
        auto copying = exportFolder(source);
        QString id = co_await std::move(copying);
        co_return id;
    };
    // The request is counted even when the test's consent coroutine then throws.
    result.requestAdditionalScopes = [this](RestoreServices::GoogleAuth, QStringList) -> QCoro::Task<void> {
        ++scopeRequests;
        auto consenting = requestScopes();
        co_await std::move(consenting);
    };
    result.openURL = [this](const QUrl& url) { openedURLs.append(url); };
    result.reports = [this]() -> ReportsStore& { return *reports; };
    result.messages = [this]() -> GlobalMessageManager& { return messages; };
    result.sleeper = [this]() -> Sleeper& { return sleeper; };
    // Read at call time, so a test can change downloadsAtOnce before it starts a restore.
    result.downloadsAtOnce = [this] { return downloadsAtOnce; };
    result.overlay = [this]() -> WindowOverlay& { return overlay; };
    return result;
}

void answerNextFolderChooser(const QString& folder)
{
    // The chooser runs its own event loop until it is answered, so the answer comes from a timer running inside it.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    // The timer is the connection's context, so deleting the timer also ends the connection.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Runs every 20 ms. A dialog that is not yet shown, or is hidden, is skipped and polling
        // goes on.
        if (!chooser || !chooser->isVisible())
            return;
        // Opened in the folder with nothing selected in it, the chooser answers that folder.
        chooser->setDirectory(folder);
        QMetaObject::invokeMethod(chooser, "accept");
        // Deleting the timer after one answer means only the next chooser is answered.
        poll->deleteLater();
    });
    poll->start();
    // A chooser that never comes (a failed step) is not answered in a later test.
    QTimer::singleShot(std::chrono::seconds(10), poll, &QObject::deleteLater);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate drops any earlier content. A file that cannot be opened is left as it was, and
    // nothing reports the failure.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QStringList treeBelow(const QString& folder)
{
    QStringList entries;
    // NoDotAndDotDot keeps "." and ".." out of the list, while Hidden and System add dotfiles and
    // links.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // Sorting removes the file system's own iteration order, so tests can compare against fixed
    // lists.
    entries.sort();
    return entries;
}

} // namespace tarnwick::test
