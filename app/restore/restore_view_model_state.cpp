// The restore view model's published state: setters that notify, the lists the views read and the screen's calls.

#include "app/restore/restore_view_model.h"

#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/theme/date_formatting.h"
#include "core/error.h"

#include <QDir>
#include <QFileDialog>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

// Starts a task whose end nobody awaits; a failure is logged, never thrown across the event loop.
void startDetached(QCoro::Task<void>&& task, const QString& what)
{
    [](QCoro::Task<void> running, QString label) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            AppLogger::log(QStringLiteral("[RestoreViewModel] ") + label + QStringLiteral(" failed: ")
                    + describeCurrentException(),
                LogLevel::Error);
        }
    }(std::move(task), what);
}

} // namespace

QList<QObject*> RestoreViewModel::rootNodeObjects() const
{
    return QList<QObject*>(m_rootNodes.begin(), m_rootNodes.end());
}

void RestoreViewModel::setRootNodes(QList<CloudNode*> nodes)
{
    const QList<CloudNode*> previous = std::exchange(m_rootNodes, std::move(nodes));
    for (CloudNode* node : std::as_const(m_rootNodes)) {
        node->setParent(this);
        watchNode(node);
    }
    if (!m_isMultiRootMode)
        publishTreeRows();
    Q_EMIT rootNodesChanged();
    Q_EMIT hasContentChanged();
    Q_EMIT selectedNodeChanged();
    for (CloudNode* node : previous) {
        if (!m_rootNodes.contains(node))
            node->deleteLater();
    }
}

void RestoreViewModel::setRootCandidates(QList<RootCandidate> candidates)
{
    const QList<RootCandidate> previous = std::exchange(m_rootCandidates, std::move(candidates));
    for (const RootCandidate& candidate : std::as_const(m_rootCandidates)) {
        for (CloudNode* node : candidate.children) {
            node->setParent(this);
            watchNode(node);
        }
    }
    if (m_isMultiRootMode)
        publishTreeRows();
    Q_EMIT rootCandidatesChanged();
    Q_EMIT hasContentChanged();
    Q_EMIT selectedNodeChanged();
    for (const RootCandidate& candidate : previous) {
        for (CloudNode* node : candidate.children)
            node->deleteLater();
    }
}

void RestoreViewModel::watchNode(CloudNode* node)
{
    connect(node, &CloudNode::childrenChanged, this, &RestoreViewModel::selectedNodeChanged, Qt::UniqueConnection);
}

void RestoreViewModel::setRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    Q_EMIT isRefreshingChanged();
}

void RestoreViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void RestoreViewModel::setErrorMessageText(const QString& message)
{
    setErrorMessage(message.isEmpty() ? std::nullopt : std::optional<QString>(message));
}

void RestoreViewModel::setRootFolderId(std::optional<QString> id)
{
    if (m_rootFolderId == id)
        return;
    m_rootFolderId = std::move(id);
    Q_EMIT rootFolderIdChanged();
}

void RestoreViewModel::setRootIsAppData(bool inAppData)
{
    if (m_rootIsAppData == inAppData)
        return;
    m_rootIsAppData = inAppData;
    Q_EMIT rootIsAppDataChanged();
}

void RestoreViewModel::setBackupTotalSize(std::optional<qint64> size)
{
    if (m_backupTotalSize == size)
        return;
    m_backupTotalSize = size;
    Q_EMIT backupTotalSizeChanged();
}

void RestoreViewModel::setCalculatingSize(bool calculating)
{
    if (m_isCalculatingSize == calculating)
        return;
    m_isCalculatingSize = calculating;
    Q_EMIT isCalculatingSizeChanged();
}

void RestoreViewModel::setSelectedNodeId(std::optional<QString> id)
{
    if (m_selectedNodeId == id)
        return;
    m_selectedNodeId = std::move(id);
    // The revision pane never shows another file's revisions, nor takes a list still on its way for one.
    ++m_revisionRequest;
    setRevisions({});
    setSelectedRevisionId(std::nullopt);
    const CloudNode* node = m_selectedNodeId ? findNode(*m_selectedNodeId) : nullptr;
    setLoadingRevisions(node && !node->isFolder());
    Q_EMIT selectedNodeIdChanged();
    Q_EMIT selectedNodeChanged();
}

void RestoreViewModel::setSelectedNodeIdText(const QString& id)
{
    setSelectedNodeId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

QObject* RestoreViewModel::selectedNodeObject() const
{
    return m_selectedNodeId ? findNode(*m_selectedNodeId) : nullptr;
}

void RestoreViewModel::setRevisions(QList<FileRevision> revisions)
{
    if (m_revisions == revisions)
        return;
    m_revisions = std::move(revisions);
    Q_EMIT revisionsChanged();
}

QVariantList RestoreViewModel::revisionList() const
{
    QVariantList list;
    for (const FileRevision& revision : m_revisions) {
        list.append(QVariantMap {
            { QStringLiteral("id"), revision.id },
            { QStringLiteral("hasModifiedTime"), revision.modifiedTime.has_value() },
            { QStringLiteral("modifiedTime"), revision.modifiedTime.value_or(QString()) },
            { QStringLiteral("hasSize"), revision.size.has_value() },
            { QStringLiteral("size"), double(revision.size.value_or(0)) },
            { QStringLiteral("hasOriginalFilename"), revision.originalFilename.has_value() },
            { QStringLiteral("originalFilename"), revision.originalFilename.value_or(QString()) },
        });
    }
    return list;
}

void RestoreViewModel::setSelectedRevisionId(std::optional<QString> id)
{
    if (m_selectedRevisionId == id)
        return;
    m_selectedRevisionId = std::move(id);
    Q_EMIT selectedRevisionIdChanged();
}

void RestoreViewModel::setSelectedRevisionIdText(const QString& id)
{
    setSelectedRevisionId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void RestoreViewModel::setLoadingRevisions(bool loading)
{
    if (m_isLoadingRevisions == loading)
        return;
    m_isLoadingRevisions = loading;
    Q_EMIT isLoadingRevisionsChanged();
}

void RestoreViewModel::setMultiRootMode(bool multiRoot)
{
    if (m_isMultiRootMode == multiRoot)
        return;
    m_isMultiRootMode = multiRoot;
    publishTreeRows();
    Q_EMIT isMultiRootModeChanged();
    Q_EMIT hasContentChanged();
}

QVariantList RestoreViewModel::rootCandidateList() const
{
    QVariantList list;
    for (const RootCandidate& candidate : m_rootCandidates) {
        list.append(QVariantMap {
            { QStringLiteral("id"), candidate.id },
            { QStringLiteral("isCurrent"), candidate.isCurrent },
            { QStringLiteral("hasCreatedTime"), candidate.createdTime.has_value() },
            { QStringLiteral("createdText"), createdText(candidate).value_or(QString()) },
            { QStringLiteral("childCount"), int(candidate.children.size()) },
        });
    }
    return list;
}

void RestoreViewModel::publishTreeRows()
{
    QList<RestoreTreeRows::Section> sections;
    if (m_isMultiRootMode) {
        const QList<RestoreTreeRows::Header> headers = treeHeaders();
        for (qsizetype index = 0; index < m_rootCandidates.size(); ++index)
            sections.append({ headers[index], m_rootCandidates[index].children });
    } else {
        sections.append({ treeHeaders().first(), m_rootNodes });
    }
    m_treeRows.reset(sections);
}

QList<RestoreTreeRows::Header> RestoreViewModel::treeHeaders() const
{
    if (!m_isMultiRootMode)
        return { { QStringLiteral("header"), int(m_rootNodes.size()), false, std::nullopt } };
    QList<RestoreTreeRows::Header> headers;
    for (const RootCandidate& candidate : m_rootCandidates) {
        headers.append({ QStringLiteral("candidate"), int(candidate.children.size()), candidate.isCurrent,
            createdText(candidate) });
    }
    return headers;
}

std::optional<QString> RestoreViewModel::createdText(const RootCandidate& candidate) const
{
    if (!candidate.createdTime)
        return std::nullopt;
    return makeDateFormatter(m_dateFormat).format(*candidate.createdTime);
}

// --- Restore progress ---

void RestoreViewModel::resetRestoreProgress()
{
    m_restoredFilesLog.clear();
    m_restoreCompletedCount = 0;
    m_restoreFileProgress = 0;
    m_totalRestoreBytes = 0;
    m_currentRestoreBytes = 0;
    m_restoreCurrentFile.clear();
    m_totalFileCount = 0;
    m_processedFileCount = 0;
    Q_EMIT restoreProgressChanged();
}

void RestoreViewModel::setRestoring(bool restoring)
{
    if (m_isRestoring == restoring)
        return;
    m_isRestoring = restoring;
    Q_EMIT isRestoringChanged();
}

void RestoreViewModel::setRestoreErrorMessage(std::optional<QString> message)
{
    if (m_restoreErrorMessage == message)
        return;
    m_restoreErrorMessage = std::move(message);
    Q_EMIT restoreErrorMessageChanged();
}

void RestoreViewModel::setRestoreCurrentFile(const QString& text)
{
    m_restoreCurrentFile = text;
    Q_EMIT restoreProgressChanged();
}

// --- The screen's calls ---

void RestoreViewModel::requestRoots()
{
    refreshPreferences();
    startDetached(loadRoots(m_godModeEnabled), QStringLiteral("Loading the backup"));
}

void RestoreViewModel::requestChildren(QObject* node)
{
    auto* cloudNode = qobject_cast<CloudNode*>(node);
    if (!cloudNode || cloudNode->isListed())
        return;
    startDetached(loadChildren(cloudNode), QStringLiteral("Loading a folder"));
}

void RestoreViewModel::requestRevisions(const QString& nodeID)
{
    startDetached(loadRevisions(nodeID.isEmpty() ? std::nullopt : std::optional<QString>(nodeID)),
        QStringLiteral("Loading revisions"));
}

void RestoreViewModel::requestRestore(QObject* node, const QString& revisionID, const QString& destinationFolder)
{
    auto* cloudNode = qobject_cast<CloudNode*>(node);
    if (!cloudNode || destinationFolder.isEmpty())
        return;
    startDetached(
        restore(cloudNode, revisionID.isEmpty() ? std::nullopt : std::optional<QString>(revisionID), destinationFolder),
        QStringLiteral("Restore"));
}

void RestoreViewModel::requestExport(QObject* node)
{
    if (auto* cloudNode = qobject_cast<CloudNode*>(node))
        startDetached(exportToDrive(cloudNode), QStringLiteral("Export"));
}

void RestoreViewModel::requestForceDelete(QObject* node)
{
    if (auto* cloudNode = qobject_cast<CloudNode*>(node))
        startDetached(forceDelete(cloudNode), QStringLiteral("Delete"));
}

QCoro::Task<void> RestoreViewModel::forceDelete(QPointer<CloudNode> node)
{
    if (!node)
        co_return;
    try {
        auto deleting = deleteRemoteFolder(node);
        co_await std::move(deleting);
    } catch (...) {
        m_services.messages().show(QStringLiteral("Failed to delete: ") + describeCurrentException(), false, 2.5);
        co_return;
    }
    m_services.messages().show(QStringLiteral("Deleted remote folder"), true, 2);
    refreshPreferences();
    auto reloading = loadRoots(m_godModeEnabled);
    co_await std::move(reloading);
    setSelectedNodeId(std::nullopt);
    setRevisions({});
    setSelectedRevisionId(std::nullopt);
}

QString RestoreViewModel::chooseDestinationFolder()
{
    // The desktop's file chooser where it has one; it starts in the home folder, never the working directory.
    QFileDialog dialog(nullptr, QStringLiteral("Select destination folder"), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void RestoreViewModel::refreshPreferences()
{
    const bool encryption = m_services.isEncryptionEnabled();
    const bool drive = m_services.activeProvider() == StorageProviderIdentifier::googleDrive;
    const bool godMode = m_services.isGodModeEnabled();
    const QString format = m_services.dateFormat();
    if (encryption == m_stripEncSuffix && (drive && !encryption) == m_showExportToDrive && godMode == m_godModeEnabled
        && format == m_dateFormat)
        return;
    m_stripEncSuffix = encryption;
    m_showExportToDrive = drive && !encryption;
    m_godModeEnabled = godMode;
    m_dateFormat = format;
    Q_EMIT preferencesChanged();
    Q_EMIT rootCandidatesChanged();
    m_treeRows.updateHeaders(treeHeaders());
}

QString RestoreViewModel::displayName(const QString& name, bool stripEncSuffix)
{
    if (stripEncSuffix && name.endsWith(QLatin1String(".enc")))
        return name.chopped(4);
    return name;
}

QString RestoreViewModel::formatDate(const QString& text) const
{
    return formatDateString(text, m_dateFormat);
}

QString RestoreViewModel::byteCount(double bytes)
{
    if (!std::isfinite(bytes) || bytes < 0)
        bytes = 0;
    return QLocale(QLocale::English)
        .formattedDataSize(
            qint64(std::min(bytes, double(std::numeric_limits<qint64>::max() / 2))), 1, QLocale::DataSizeSIFormat);
}

QString RestoreViewModel::itemCount(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

int RestoreViewModel::wholePercent(double fraction)
{
    if (!std::isfinite(fraction))
        return std::isinf(fraction) && fraction > 0 ? 100 : 0;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return int(std::trunc(clamped * 100.0 + 1e-9));
}

} // namespace tarnwick
