#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

class CloudNode;

// The visible rows of the restore tree: each section's header row, then its nodes with the children of every open
// folder below them, indented one step per level. Opening, closing or listing a folder inserts or removes only the
// rows below that folder, so every other row (the clicked one among them) lives on while its handler runs; only a
// new set of sections replaces them all.
class RestoreTreeRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The restore view model owns the tree rows.")

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        NodeRole,
        IndentationRole,
        ChildCountRole,
        IsCurrentRole,
        HasCreatedTimeRole,
        CreatedTextRole,
    };

    // The row above a section's nodes: "header" for the one backup root, "candidate" for each root found in God Mode.
    struct Header {
        QString kind;
        int childCount = 0;
        bool isCurrent = false;
        std::optional<QString> createdText;
        bool operator==(const Header&) const = default;
    };
    struct Section {
        Header header;
        QList<CloudNode*> nodes;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row.
    void reset(const QList<Section>& sections);
    // Changes the header rows in place, in section order.
    void updateHeaders(const QList<Header>& headers);

private:
    struct Row {
        Header header;
        QPointer<CloudNode> node;
        int indentation = 0;
    };

    void appendVisible(QList<Row>& rows, const QList<CloudNode*>& nodes, int indentation);
    // Follows the node's opening, closing and listing; once per node however often it is shown.
    void watch(CloudNode* node);
    // Lays out again the rows below the folder that signalled, when its row is shown.
    void relayBelowSender();
    qsizetype rowOf(const CloudNode* node) const;

    QList<Row> m_rows;
};

} // namespace tarnwick
