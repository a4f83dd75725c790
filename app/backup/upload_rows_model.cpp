#include "app/backup/upload_rows_model.h"

#include <algorithm>

namespace tarnwick {

namespace {

using Row = UploadRowsModel::Row;
using Change = UploadRowsModel::Change;

bool keyBefore(const Row& row, const QString& key)
{
    return row.key < key;
}

} // namespace

// One application of changes, in three steps that each leave the rows consistent with what was announced: the rows
// that go, the rows that change in place, the rows that come. Neighbouring rows go, change or come in one announcement.
class UploadRowsModel::Pass {
public:
    Pass(UploadRowsModel& model, QList<Change> changes)
        : m_model(model)
        , m_rows(model.m_rows)
        , m_changes(std::move(changes))
    {
        std::sort(m_changes.begin(), m_changes.end(),
            [](const Change& left, const Change& right) { return left.key < right.key; });
    }

    bool run()
    {
        const bool removed = removeRows();
        updateRows();
        const bool inserted = insertRows();
        return removed || inserted;
    }

private:
    // Where the key's row is, or -1.
    qsizetype indexOf(const QString& key) const
    {
        const auto found = std::lower_bound(m_rows.cbegin(), m_rows.cend(), key, keyBefore);
        return found != m_rows.cend() && found->key == key ? found - m_rows.cbegin() : -1;
    }

    bool removeRows()
    {
        QList<qsizetype> gone;
        for (const Change& change : std::as_const(m_changes)) {
            const qsizetype index = change.row ? -1 : indexOf(change.key);
            if (index >= 0)
                gone.append(index);
        }
        // From the end, so the indexes still to remove stay valid.
        for (qsizetype end = gone.size(); end > 0;) {
            qsizetype first = end - 1;
            while (first > 0 && gone[first - 1] == gone[first] - 1)
                --first;
            m_model.beginRemoveRows(QModelIndex(), int(gone[first]), int(gone[end - 1]));
            m_rows.remove(gone[first], end - first);
            m_model.endRemoveRows();
            end = first;
        }
        return !gone.isEmpty();
    }

    void updateRows()
    {
        QList<qsizetype> changed;
        for (const Change& change : std::as_const(m_changes)) {
            const qsizetype index = change.row ? indexOf(change.key) : -1;
            if (index >= 0 && m_rows[index] != *change.row) {
                m_rows[index] = *change.row;
                changed.append(index);
            }
        }
        for (qsizetype first = 0; first < changed.size();) {
            qsizetype last = first;
            while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1)
                ++last;
            Q_EMIT m_model.dataChanged(m_model.index(int(changed[first])), m_model.index(int(changed[last])));
            first = last + 1;
        }
    }

    bool insertRows()
    {
        QList<Row> coming;
        for (const Change& change : std::as_const(m_changes)) {
            if (change.row && indexOf(change.key) < 0)
                coming.append(*change.row);
        }
        // In key order, each run of rows that lands between the same two listed rows comes in one step.
        for (qsizetype first = 0; first < coming.size();) {
            const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), coming[first].key, keyBefore);
            const qsizetype position = at - m_rows.cbegin();
            qsizetype end = first + 1;
            while (end < coming.size() && (at == m_rows.cend() || coming[end].key < at->key))
                ++end;
            m_model.beginInsertRows(QModelIndex(), int(position), int(position + end - first - 1));
            m_rows.insert(position, end - first, Row());
            std::move(coming.begin() + first, coming.begin() + end, m_rows.begin() + position);
            m_model.endInsertRows();
            first = end;
        }
        return !coming.isEmpty();
    }

    UploadRowsModel& m_model;
    QList<Row>& m_rows;
    QList<Change> m_changes;
};

int UploadRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant UploadRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KeyRole:
        return row.key;
    case StatusRole:
        return row.status ? QVariant(*row.status) : QVariant();
    case ProgressRole:
        return row.progress ? QVariant(*row.progress) : QVariant();
    case IsFadingOutRole:
        return row.isFadingOut;
    default:
        return {};
    }
}

QHash<int, QByteArray> UploadRowsModel::roleNames() const
{
    return { { KeyRole, "key" }, { StatusRole, "status" }, { ProgressRole, "progress" },
        { IsFadingOutRole, "isFadingOut" } };
}

bool UploadRowsModel::apply(QList<Change> changes)
{
    if (changes.isEmpty())
        return false;
    const bool cameOrWent = Pass(*this, std::move(changes)).run();
    if (cameOrWent)
        Q_EMIT countChanged();
    return cameOrWent;
}

void UploadRowsModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    Q_EMIT countChanged();
}

QStringList UploadRowsModel::keys() const
{
    QStringList keys;
    keys.reserve(m_rows.size());
    for (const Row& row : m_rows)
        keys.append(row.key);
    return keys;
}

} // namespace tarnwick
