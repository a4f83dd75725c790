// The restore view model's place in the tree, which a reload of the backup comes back to.

#include "app/restore/restore_view_model.h"

namespace tarnwick {

RestoreViewModel::BrowsingPlace RestoreViewModel::browsingPlace() const
{
    BrowsingPlace place { {}, m_selectedNodeId, m_selectedRevisionId };
    if (m_isMultiRootMode) {
        for (const RootCandidate& candidate : m_rootCandidates)
            collectPlace(candidate.children, m_selectedNodeId, place.folders);
    } else {
        collectPlace(m_rootNodes, m_selectedNodeId, place.folders);
    }
    return place;
}

bool RestoreViewModel::collectPlace(
    const QList<CloudNode*>& nodes, const std::optional<QString>& selectedID, QList<BrowsingPlace::Folder>& folders)
{
    bool holdsPlace = false;
    for (CloudNode* node : nodes) {
        if (selectedID && node->id() == *selectedID)
            holdsPlace = true;
        if (!node->isFolder())
            continue;
        // Entered before its children, so that the folder is listed again before they are looked for.
        const qsizetype at = folders.size();
        folders.append({ node->id(), node->isExpanded() });
        const bool below = node->children() && collectPlace(*node->children(), selectedID, folders);
        if (below || node->isExpanded())
            holdsPlace = true;
        else
            folders.remove(at);
    }
    return holdsPlace;
}

QCoro::Task<void> RestoreViewModel::returnTo(BrowsingPlace place)
{
    const std::shared_ptr<bool> alive = m_alive;
    for (const BrowsingPlace::Folder& folder : std::as_const(place.folders)) {
        CloudNode* node = findNode(folder.id);
        if (!node || !node->isFolder())
            continue;
        if (folder.isOpen)
            node->setExpanded(true);
        auto listing = loadChildren(node);
        co_await std::move(listing);
        if (!*alive)
            co_return;
    }
    setRefreshing(false);
    if (!place.selectedNodeId || m_selectedNodeId != place.selectedNodeId)
        co_return;
    const CloudNode* selected = findNode(*place.selectedNodeId);
    if (!selected) {
        setSelectedNodeId(std::nullopt);
        co_return;
    }
    if (selected->isFolder())
        co_return;
    auto listing = loadRevisions(place.selectedNodeId, place.selectedRevisionId);
    co_await std::move(listing);
}

} // namespace tarnwick
