#include "app/restore/restore_tree_rows.h"

#include "app/restore/cloud_node.h"

namespace tarnwick {

int RestoreTreeRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RestoreTreeRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return row.node ? QStringLiteral("node") : row.header.kind;
    case NodeRole:
        return QVariant::fromValue<QObject*>(row.node.data());
    case IndentationRole:
        return row.indentation;
    case ChildCountRole:
        return row.header.childCount;
    case IsCurrentRole:
        return row.header.isCurrent;
    case HasCreatedTimeRole:
        return row.header.createdText.has_value();
    case CreatedTextRole:
        return row.header.createdText.value_or(QString());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> RestoreTreeRows::roleNames() const
{
    return {
        { KindRole, "kind" },
        { NodeRole, "node" },
        { IndentationRole, "indentation" },
        { ChildCountRole, "childCount" },
        { IsCurrentRole, "isCurrent" },
        { HasCreatedTimeRole, "hasCreatedTime" },
        { CreatedTextRole, "createdText" },
    };
}

void RestoreTreeRows::reset(const QList<Section>& sections)
{
    QList<Row> rows;
    for (const Section& section : sections) {
        rows.append({ section.header, nullptr, 0 });
        appendVisible(rows, section.nodes, 0);
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void RestoreTreeRows::updateHeaders(const QList<Header>& headers)
{
    qsizetype section = 0;
    for (qsizetype at = 0; at < m_rows.size() && section < headers.size(); ++at) {
        Row& row = m_rows[at];
        if (row.node)
            continue;
        if (!(row.header == headers[section])) {
            row.header = headers[section];
            const QModelIndex changed = index(int(at));
            Q_EMIT dataChanged(changed, changed);
        }
        ++section;
    }
}

void RestoreTreeRows::appendVisible(QList<Row>& rows, const QList<CloudNode*>& nodes, int indentation)
{
    for (CloudNode* node : nodes) {
        watch(node);
        rows.append({ {}, node, indentation });
        if (node->isExpanded() && node->children())
            appendVisible(rows, *node->children(), indentation + 1);
    }
}

void RestoreTreeRows::watch(CloudNode* node)
{
    connect(node, &CloudNode::isExpandedChanged, this, &RestoreTreeRows::relayBelowSender, Qt::UniqueConnection);
    connect(node, &CloudNode::childrenChanged, this, &RestoreTreeRows::relayBelowSender, Qt::UniqueConnection);
}

void RestoreTreeRows::relayBelowSender()
{
    auto* folder = qobject_cast<CloudNode*>(sender());
    const qsizetype at = folder ? rowOf(folder) : -1;
    if (at < 0)
        return;
    const int indentation = m_rows[at].indentation;
    // The rows below a folder are the ones after it that are indented deeper.
    qsizetype end = at + 1;
    while (end < m_rows.size() && m_rows[end].node && m_rows[end].indentation > indentation)
        ++end;
    if (end > at + 1) {
        beginRemoveRows(QModelIndex(), int(at + 1), int(end - 1));
        m_rows.remove(at + 1, end - at - 1);
        endRemoveRows();
    }
    if (!folder->isExpanded() || !folder->children())
        return;
    QList<Row> below;
    appendVisible(below, *folder->children(), indentation + 1);
    if (below.isEmpty())
        return;
    beginInsertRows(QModelIndex(), int(at + 1), int(at + below.size()));
    for (qsizetype offset = 0; offset < below.size(); ++offset)
        m_rows.insert(at + 1 + offset, below[offset]);
    endInsertRows();
}

qsizetype RestoreTreeRows::rowOf(const CloudNode* node) const
{
    for (qsizetype at = 0; at < m_rows.size(); ++at) {
        if (m_rows[at].node == node)
            return at;
    }
    return -1;
}

} // namespace tarnwick
