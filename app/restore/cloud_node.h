#pragma once

#include "app/engine/interfaces/cloud_item.h"

#include <QList>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

// One node of the lazily loaded backup tree. Children stay unlisted (absent) until the folder is listed; an empty
// list is a listed folder without entries. Nodes compare by id alone. A node owns its children (Qt parent).
// Main thread only.
class CloudNode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by the restore view model")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isFolder READ isFolder CONSTANT)
    Q_PROPERTY(bool hasSize READ hasSize CONSTANT)
    Q_PROPERTY(double size READ sizeValue CONSTANT)
    Q_PROPERTY(bool isListed READ isListed NOTIFY childrenChanged)
    Q_PROPERTY(QList<QObject*> children READ childObjects NOTIFY childrenChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY isExpandedChanged)

public:
    explicit CloudNode(CloudItem item, QObject* parent = nullptr);

    const QString& id() const { return m_item.id; }
    const CloudItem& item() const { return m_item; }
    QString name() const { return m_item.name; }
    bool isFolder() const { return m_item.isFolder; }
    bool hasSize() const { return m_item.size.has_value(); }
    double sizeValue() const { return m_item.size ? double(*m_item.size) : 0.0; }

    const std::optional<QList<CloudNode*>>& children() const { return m_children; }
    bool isListed() const { return m_children.has_value(); }
    // Takes ownership of the given nodes; the previous children are released.
    void setChildren(std::optional<QList<CloudNode*>> children);
    QList<QObject*> childObjects() const;

    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);

    bool operator==(const CloudNode& other) const { return id() == other.id(); }

Q_SIGNALS:
    void childrenChanged();
    void isExpandedChanged();

private:
    CloudItem m_item;
    std::optional<QList<CloudNode*>> m_children;
    bool m_isExpanded = false;
};

// Hashing that agrees with the records' equality: every field, optional ones with a presence marker.
size_t qHash(const CloudItem& item, size_t seed = 0);
size_t qHash(const CloudNode& node, size_t seed = 0);

} // namespace tarnwick
