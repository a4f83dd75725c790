#pragma once

#include "app/restore/restore_services.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "core/sleeper.h"
#include "tests/app/engine/restore/mock_restore_storage_driver.h"

#include "core/reports/reports_store.h"

#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarnwick::test {

// Waits never take time.
class InstantSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds) override { co_return; }
};

// The restore view model's services for tests: everything local, every call recorded.
struct TestRestoreServices {
    TestRestoreServices();
    RestoreServices services();

    StorageProviderIdentifier provider = StorageProviderIdentifier::googleDrive;
    std::shared_ptr<StorageDriver> driver;
    bool encryption = false;
    bool godMode = false;
    int downloadsAtOnce = 3;
    std::shared_ptr<TokenProvider> googleTokens;
    // The application's Google sign-in service, as the screen attaches it; none by default.
    RestoreServices::GoogleAuth googleAccount;
    std::function<QCoro::Task<QString>(QString)> exportFolder;
    std::function<QCoro::Task<void>()> requestScopes;
    QList<QUrl> openedURLs;
    int exportAttempts = 0;
    int scopeRequests = 0;
    GlobalMessageManager messages;
    WindowOverlay overlay;
    InstantSleeper sleeper;
    QTemporaryDir reportFolder;
    std::unique_ptr<ReportsStore> reports;
    // What the report file holds once the store's writes have ended.
    QByteArray reportFile();
};

// Picks `folder` in the next folder chooser the process shows (a modal dialog, as the restore screen opens it), as a
// user does, and presses its accept button.
void answerNextFolderChooser(const QString& folder);

// A file's bytes, or empty when it cannot be read.
QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// Every entry below the folder, hidden ones included, as paths relative to it, sorted.
QStringList treeBelow(const QString& folder);

} // namespace tarnwick::test
