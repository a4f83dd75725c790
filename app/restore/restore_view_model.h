#pragma once

#include "app/engine/interfaces/file_revision.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/restore/cloud_node.h"
#include "app/restore/restore_services.h"
#include "app/restore/restore_tree_rows.h"
#include "app/restore/root_candidate.h"

#include <QCollator>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

class GoogleAuthService;

// The state behind the restore screen: the restore driver of the active provider, the lazily loaded tree of the
// backup (one root, or in God Mode on Google Drive every backup root found), a file's revisions newest first, the
// backup's total size, the God Mode deletion, the restore of a file, a revision or a folder with its progress, and
// the export of a folder to the visible part of Google Drive. Main thread only; remote work is awaited.
class RestoreViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QObject*> rootNodes READ rootNodeObjects NOTIFY rootNodesChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText WRITE setErrorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(QString rootFolderId READ rootFolderIdText NOTIFY rootFolderIdChanged)
    Q_PROPERTY(bool rootIsAppData READ rootIsAppData NOTIFY rootIsAppDataChanged)
    Q_PROPERTY(bool hasBackupTotalSize READ hasBackupTotalSize NOTIFY backupTotalSizeChanged)
    Q_PROPERTY(double backupTotalSize READ backupTotalSizeValue NOTIFY backupTotalSizeChanged)
    Q_PROPERTY(bool isCalculatingSize READ isCalculatingSize NOTIFY isCalculatingSizeChanged)
    Q_PROPERTY(QString selectedNodeId READ selectedNodeIdText WRITE setSelectedNodeIdText NOTIFY selectedNodeIdChanged)
    Q_PROPERTY(QObject* selectedNode READ selectedNodeObject NOTIFY selectedNodeChanged)
    Q_PROPERTY(QVariantList revisions READ revisionList NOTIFY revisionsChanged)
    Q_PROPERTY(QString selectedRevisionId READ selectedRevisionIdText WRITE setSelectedRevisionIdText NOTIFY
            selectedRevisionIdChanged)
    Q_PROPERTY(bool isLoadingRevisions READ isLoadingRevisions NOTIFY isLoadingRevisionsChanged)
    Q_PROPERTY(QVariantList rootCandidates READ rootCandidateList NOTIFY rootCandidatesChanged)
    Q_PROPERTY(bool isMultiRootMode READ isMultiRootMode NOTIFY isMultiRootModeChanged)
    Q_PROPERTY(tarnwick::RestoreTreeRows* treeRows READ treeRows CONSTANT)
    Q_PROPERTY(QString restoreCurrentFile READ restoreCurrentFile NOTIFY restoreProgressChanged)
    Q_PROPERTY(double restoreFileProgress READ restoreFileProgress NOTIFY restoreProgressChanged)
    Q_PROPERTY(int restoreCompletedCount READ restoreCompletedCount NOTIFY restoreProgressChanged)
    Q_PROPERTY(QStringList restoredFilesLog READ restoredFilesLog NOTIFY restoreProgressChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(QString restoreErrorMessage READ restoreErrorMessageText NOTIFY restoreErrorMessageChanged)
    Q_PROPERTY(double totalRestoreBytes READ totalRestoreBytesValue NOTIFY restoreProgressChanged)
    Q_PROPERTY(double currentRestoreBytes READ currentRestoreBytesValue NOTIFY restoreProgressChanged)
    Q_PROPERTY(bool isProviderConnected READ isProviderConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY hasContentChanged)
    Q_PROPERTY(bool showExportToDrive READ showExportToDrive NOTIFY preferencesChanged)
    Q_PROPERTY(bool stripEncSuffix READ stripEncSuffix NOTIFY preferencesChanged)
    Q_PROPERTY(bool godModeEnabled READ godModeEnabled NOTIFY preferencesChanged)
    Q_PROPERTY(QString dateFormat READ dateFormat NOTIFY preferencesChanged)
    Q_PROPERTY(bool isStorageConnected READ isStorageConnected NOTIFY isStorageConnectedChanged)
    Q_PROPERTY(bool isNetworkConnected READ isNetworkConnected NOTIFY isNetworkConnectedChanged)
    Q_PROPERTY(QObject* overlay READ overlayObject CONSTANT)

public:
    static inline const QString calculatingPhase = QStringLiteral("Calculating size...");
    static inline const QString preparingPhase = QStringLiteral("Preparing...");

    explicit RestoreViewModel(QObject* parent = nullptr);
    RestoreViewModel(RestoreServices services, QObject* parent = nullptr);
    ~RestoreViewModel() override;

    // --- Browsing ---
    // Keeps the sign-in service (weakly) and drops the cached driver whenever the active provider changes.
    void attach(std::weak_ptr<GoogleAuthService> authService);
    // The same with the application's sign-in service.
    Q_INVOKABLE void attachAuthService();
    bool isProviderConnected() const;
    bool hasContent() const;
    CloudNode* findNode(const QString& id) const;
    // Loads the backup's tree again and comes back to where the screen was: the same folders open, the same item
    // selected and, for a file, its revisions loaded anew with the same one picked, where they are still there.
    QCoro::Task<void> loadRoots(bool godModeEnabled);
    // Forgets the tree, the selection and the driver, as when the storage account is signed out.
    Q_INVOKABLE void resetBrowsingState();
    QCoro::Task<void> loadChildren(CloudNode* node);
    // Lists the file's revisions newest first and picks `keptRevisionID` when it is among them, else the newest.
    // Only the latest request is answered: one overtaken by another or by a new selection is dropped.
    QCoro::Task<void> loadRevisions(
        std::optional<QString> nodeID, std::optional<QString> keptRevisionID = std::nullopt);
    // Throws.
    QCoro::Task<void> deleteRemoteFolder(CloudNode* node);
    // Throws when no driver can be had.
    QCoro::Task<std::shared_ptr<RestoreDriver>> ensureRestoreDriver();
    // The walks of a remote subtree: the sum of its file sizes, and its file count. Throw the first listing failure.
    QCoro::Task<qint64> size(CloudNode* node, std::shared_ptr<RestoreDriver> driver);
    QCoro::Task<qint64> fileCount(CloudNode* node, std::shared_ptr<RestoreDriver> driver);

    // --- Restore ---
    // Never throws; the outcome is in the progress fields, a toast and the log. Refused while a restore runs.
    QCoro::Task<void> restore(CloudNode* node, std::optional<QString> revisionID, QString destinationFolder);
    void resetRestoreProgress();

    // --- Export ---
    QCoro::Task<void> exportToDrive(CloudNode* node);

    // --- The screen's calls ---
    Q_INVOKABLE void requestRoots();
    Q_INVOKABLE void requestChildren(QObject* node);
    Q_INVOKABLE void requestRevisions(const QString& nodeID);
    Q_INVOKABLE void requestRestore(QObject* node, const QString& revisionID, const QString& destinationFolder);
    Q_INVOKABLE void requestExport(QObject* node);
    // Deletes, then reports through a toast, reloads the roots and clears the selection.
    Q_INVOKABLE void requestForceDelete(QObject* node);
    // Shows the folder panel; the chosen folder, or an empty text.
    Q_INVOKABLE QString chooseDestinationFolder();
    Q_INVOKABLE void refreshPreferences();
    Q_INVOKABLE static QString displayName(const QString& name, bool stripEncSuffix);
    Q_INVOKABLE QString formatDate(const QString& text) const;
    Q_INVOKABLE static QString byteCount(double bytes);
    Q_INVOKABLE static QString itemCount(int count);
    Q_INVOKABLE static int wholePercent(double fraction);

    // --- State ---
    const QList<CloudNode*>& rootNodes() const { return m_rootNodes; }
    QList<QObject*> rootNodeObjects() const;
    bool isRefreshing() const { return m_isRefreshing; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    void setErrorMessage(std::optional<QString> message);
    void setErrorMessageText(const QString& message);
    bool hasError() const { return m_errorMessage.has_value(); }
    const std::optional<QString>& rootFolderId() const { return m_rootFolderId; }
    QString rootFolderIdText() const { return m_rootFolderId.value_or(QString()); }
    bool rootIsAppData() const { return m_rootIsAppData; }
    const std::optional<qint64>& backupTotalSize() const { return m_backupTotalSize; }
    bool hasBackupTotalSize() const { return m_backupTotalSize.has_value(); }
    double backupTotalSizeValue() const { return m_backupTotalSize ? double(*m_backupTotalSize) : 0.0; }
    bool isCalculatingSize() const { return m_isCalculatingSize; }
    const std::optional<QString>& selectedNodeId() const { return m_selectedNodeId; }
    // A new selection lets the previous one's revisions go at once; a file's own are then loading until the screen
    // asks for them (a moment later, once the selection has settled).
    void setSelectedNodeId(std::optional<QString> id);
    QString selectedNodeIdText() const { return m_selectedNodeId.value_or(QString()); }
    void setSelectedNodeIdText(const QString& id);
    QObject* selectedNodeObject() const;
    const QList<FileRevision>& revisions() const { return m_revisions; }
    void setRevisions(QList<FileRevision> revisions);
    QVariantList revisionList() const;
    const std::optional<QString>& selectedRevisionId() const { return m_selectedRevisionId; }
    void setSelectedRevisionId(std::optional<QString> id);
    QString selectedRevisionIdText() const { return m_selectedRevisionId.value_or(QString()); }
    void setSelectedRevisionIdText(const QString& id);
    bool isLoadingRevisions() const { return m_isLoadingRevisions; }
    const QList<RootCandidate>& rootCandidates() const { return m_rootCandidates; }
    QVariantList rootCandidateList() const;
    bool isMultiRootMode() const { return m_isMultiRootMode; }
    RestoreTreeRows* treeRows() { return &m_treeRows; }

    const QString& restoreCurrentFile() const { return m_restoreCurrentFile; }
    double restoreFileProgress() const { return m_restoreFileProgress; }
    int restoreCompletedCount() const { return m_restoreCompletedCount; }
    const QStringList& restoredFilesLog() const { return m_restoredFilesLog; }
    bool isRestoring() const { return m_isRestoring; }
    const std::optional<QString>& restoreErrorMessage() const { return m_restoreErrorMessage; }
    QString restoreErrorMessageText() const { return m_restoreErrorMessage.value_or(QString()); }
    qint64 totalRestoreBytes() const { return m_totalRestoreBytes; }
    qint64 currentRestoreBytes() const { return m_currentRestoreBytes; }
    double totalRestoreBytesValue() const { return double(m_totalRestoreBytes); }
    double currentRestoreBytesValue() const { return double(m_currentRestoreBytes); }
    int totalFileCount() const { return m_totalFileCount; }
    int processedFileCount() const { return m_processedFileCount; }
    // Entries refused during the last restore (unsafe names), each with its reason.
    const QStringList& refusedEntries() const { return m_refusedEntries; }

    bool showExportToDrive() const { return m_showExportToDrive; }
    bool stripEncSuffix() const { return m_stripEncSuffix; }
    bool godModeEnabled() const { return m_godModeEnabled; }
    QString dateFormat() const { return m_dateFormat; }
    // The storage connection and the network, as the screen shows them; the application's own follow
    // StorageConnectionState and NetworkMonitor.
    bool isStorageConnected() const { return m_isStorageConnected; }
    void setStorageConnected(bool connected);
    bool isNetworkConnected() const { return m_isNetworkConnected; }
    void setNetworkConnected(bool connected);
    QObject* overlayObject() const;

Q_SIGNALS:
    void rootNodesChanged();
    void isRefreshingChanged();
    void errorMessageChanged();
    void rootFolderIdChanged();
    void rootIsAppDataChanged();
    void backupTotalSizeChanged();
    void isCalculatingSizeChanged();
    void selectedNodeIdChanged();
    void selectedNodeChanged();
    void revisionsChanged();
    void selectedRevisionIdChanged();
    void isLoadingRevisionsChanged();
    void rootCandidatesChanged();
    void isMultiRootModeChanged();
    void hasContentChanged();
    void restoreProgressChanged();
    void isRestoringChanged();
    void restoreErrorMessageChanged();
    void connectionChanged();
    void preferencesChanged();
    void isStorageConnectedChanged();
    void isNetworkConnectedChanged();

private:
    struct RestoreRun;

    // Where the screen is in the tree: the folders to list again (parents first), whether each was open, and the
    // selection with its picked revision.
    struct BrowsingPlace {
        struct Folder {
            QString id;
            bool isOpen = false;
        };
        QList<Folder> folders;
        std::optional<QString> selectedNodeId;
        std::optional<QString> selectedRevisionId;
    };

    // Browsing.
    QCoro::Task<void> loadTree(bool godModeEnabled);
    QCoro::Task<void> loadSingleRoot();
    BrowsingPlace browsingPlace() const;
    // Appends the listed folders among `nodes` that are open, or hold an open folder or the selection below them;
    // whether any of `nodes` or below is such a folder or the selection.
    static bool collectPlace(const QList<CloudNode*>& nodes, const std::optional<QString>& selectedID,
        QList<BrowsingPlace::Folder>& folders);
    QCoro::Task<void> returnTo(BrowsingPlace place);
    QCoro::Task<QList<RootCandidate>> discoverRootCandidates();
    QCoro::Task<QList<CloudNode*>> makeNodes(QList<CloudItem> items);
    QCoro::Task<QList<CloudNode*>> fetchChildNodes(QString parentID, std::shared_ptr<RestoreDriver> driver);
    QCoro::Task<qint64> calculateBackupTotalSize(QList<CloudNode*> nodes, std::shared_ptr<RestoreDriver> driver);
    QCoro::Task<void> runBackupSizeTask(QList<QPointer<CloudNode>> nodes);
    static CloudNode* findNode(const QString& id, const QList<CloudNode*>& nodes);
    void setRootNodes(QList<CloudNode*> nodes);
    void setRootCandidates(QList<RootCandidate> candidates);
    void setRefreshing(bool refreshing);
    void setRootFolderId(std::optional<QString> id);
    void setBackupTotalSize(std::optional<qint64> size);
    void setCalculatingSize(bool calculating);
    void setMultiRootMode(bool multiRoot);
    void setLoadingRevisions(bool loading);
    void setRootIsAppData(bool inAppData);
    void watchNode(CloudNode* node);
    // Lays the tree's rows out anew for the roots of the mode shown.
    void publishTreeRows();
    QList<RestoreTreeRows::Header> treeHeaders() const;
    // When the candidate was created, in the screen's date format.
    std::optional<QString> createdText(const RootCandidate& candidate) const;
    void dropRestoreDriver();
    static void sortByName(QList<CloudNode*>& nodes);
    // How the tree orders names.
    static QCollator nameCollator();
    // Walk of one subtree: sizes summed, or files counted.
    QCoro::Task<qint64> walk(CloudItem item, std::shared_ptr<RestoreDriver> driver, bool countFiles);

    // Restore.
    QCoro::Task<void> restoreFolder(
        QString id, QString localFolder, std::shared_ptr<RestoreDriver> driver, std::shared_ptr<RestoreRun> run);
    // A file download under way, and the name it is counted under once it is done.
    struct FileDownload {
        QString name;
        QCoro::Task<void> task;
    };
    using FileDownloads = std::deque<FileDownload>;
    // Awaits the oldest downloads, counting each, until at most `leaveRunning` are still under way.
    QCoro::Task<void> finishDownloads(FileDownloads& downloads, int leaveRunning);
    QCoro::Task<void> downloadOneFile(QString fileID, QString targetPath, std::optional<QString> revisionID,
        std::shared_ptr<RestoreDriver> driver, std::shared_ptr<RestoreRun> run);
    void refuseEntry(const RestoreRun& run, const QString& where, const QString& reason);
    void countFileDone(const QString& name);
    void announceRestoreOutcome(const RestoreRun& run, const QString& target, std::exception_ptr failure);
    void setRestoring(bool restoring);
    void setRestoreErrorMessage(std::optional<QString> message);
    void setRestoreCurrentFile(const QString& text);

    // Export.
    QCoro::Task<void> finishExport(QString folderID, QString nodeName, QString reportWarning);
    void failExport();

    QCoro::Task<void> forceDelete(QPointer<CloudNode> node);

    RestoreServices m_services;
    std::weak_ptr<GoogleAuthService> m_authService;
    bool m_observesProviderChanges = false;
    std::shared_ptr<RestoreDriver> m_restoreDriver;
    QList<CloudNode*> m_rootNodes;
    bool m_isRefreshing = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_rootFolderId;
    bool m_rootIsAppData = false;
    std::optional<qint64> m_backupTotalSize;
    bool m_isCalculatingSize = false;
    std::optional<QString> m_selectedNodeId;
    QList<FileRevision> m_revisions;
    std::optional<QString> m_selectedRevisionId;
    bool m_isLoadingRevisions = false;
    // Counts revision requests and selections; a list answers only if no other came after its request.
    quint64 m_revisionRequest = 0;
    QList<RootCandidate> m_rootCandidates;
    bool m_isMultiRootMode = false;
    RestoreTreeRows m_treeRows { this };

    QString m_restoreCurrentFile;
    double m_restoreFileProgress = 0;
    int m_restoreCompletedCount = 0;
    QStringList m_restoredFilesLog;
    bool m_isRestoring = false;
    std::optional<QString> m_restoreErrorMessage;
    qint64 m_totalRestoreBytes = 0;
    qint64 m_currentRestoreBytes = 0;
    int m_totalFileCount = 0;
    int m_processedFileCount = 0;
    QStringList m_refusedEntries;

    bool m_showExportToDrive = false;
    bool m_stripEncSuffix = false;
    bool m_godModeEnabled = false;
    QString m_dateFormat = QStringLiteral("YMD");
    bool m_isStorageConnected = false;
    bool m_isNetworkConnected = true;

    // Tells the coroutines still running after destruction that the object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
