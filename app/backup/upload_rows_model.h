#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

// The file rows of a run's progress panel, one per listed file in key order. Changes arrive per key and only the rows
// that came, went or changed are announced, so the panel's list keeps every other row as it is: a run of thousands of
// small files lists thousands of rows, and rebuilding or re-reading them all on each batch held the window's thread.
class UploadRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The backup view model owns the upload rows.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { KeyRole = Qt::UserRole + 1, StatusRole, ProgressRole, IsFadingOutRole };

    struct Row {
        QString key;
        std::optional<QString> status;
        std::optional<double> progress;
        bool isFadingOut = false;
        bool operator==(const Row&) const = default;
    };
    // What one key's row becomes: `row` set to list or update it, empty to take it out.
    struct Change {
        QString key;
        std::optional<Row> row;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Applies the changes (at most one per key); true when a row came or went.
    bool apply(QList<Change> changes);
    void clear();
    const QList<Row>& rows() const { return m_rows; }
    QStringList keys() const;
    int count() const { return int(m_rows.size()); }

Q_SIGNALS:
    void countChanged();

private:
    class Pass;

    QList<Row> m_rows;
};

} // namespace tarnwick
