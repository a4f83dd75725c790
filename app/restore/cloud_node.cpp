#include "app/restore/cloud_node.h"

#include <QHashFunctions>

namespace tarnwick {

CloudNode::CloudNode(CloudItem item, QObject* parent)
    : QObject(parent)
    , m_item(std::move(item))
{
}

void CloudNode::setChildren(std::optional<QList<CloudNode*>> children)
{
    const std::optional<QList<CloudNode*>> previous = std::move(m_children);
    if (children) {
        for (CloudNode* child : *children)
            child->setParent(this);
    }
    m_children = std::move(children);
    Q_EMIT childrenChanged();
    if (previous) {
        for (CloudNode* child : *previous) {
            if (!m_children || !m_children->contains(child))
                child->deleteLater();
        }
    }
}

QList<QObject*> CloudNode::childObjects() const
{
    QList<QObject*> objects;
    if (m_children) {
        objects.reserve(m_children->size());
        for (CloudNode* child : *m_children)
            objects.append(child);
    }
    return objects;
}

void CloudNode::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    Q_EMIT isExpandedChanged();
}

size_t qHash(const CloudItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.id);
    seed = combine(seed, item.name);
    seed = combine(seed, item.mimeType);
    seed = combine(seed, item.modifiedTime.has_value());
    if (item.modifiedTime)
        seed = combine(seed, *item.modifiedTime);
    seed = combine(seed, item.size.has_value());
    if (item.size)
        seed = combine(seed, *item.size);
    return combine(seed, item.isFolder);
}

size_t qHash(const CloudNode& node, size_t seed)
{
    return qHash(node.id(), seed);
}

} // namespace tarnwick
