// The progress panel's rows: changes per key land in key order, and only the rows that came, went or changed are
// announced, neighbours in one announcement, each consistent with the rows (checked by Qt's model tester).

#include "app/backup/upload_rows_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Row = UploadRowsModel::Row;
using Change = UploadRowsModel::Change;

Change listed(const QString& key, const QString& status = QStringLiteral("starting"))
{
    return { key, Row { key, status, std::nullopt, false } };
}

Change taken(const QString& key)
{
    return { key, std::nullopt };
}

TEST(UploadRowsModel, AnnouncesOnlyTheRowsThatCameWentOrChanged)
{
    struct Case {
        const char* name;
        QList<Change> changes;
        QStringList keys;
        QStringList statuses;
        int insertions;
        int removals;
        int updates;
    };
    // Every case starts from the rows b, d and f, each "starting".
    const std::vector<Case> cases {
        { "new rows land in order, neighbours together",
            { listed("e"), listed("a"), listed("g"), listed("h"), listed("c") },
            { "a", "b", "c", "d", "e", "f", "g", "h" }, {}, 4, 0, 0 },
        { "rows go, neighbours together; an unlisted key changes nothing", { taken("b"), taken("d"), taken("x") },
            { "f" }, {}, 0, 1, 0 },
        { "a changed row is announced alone; an unchanged value is no change", { listed("d", "40%"), listed("f") },
            { "b", "d", "f" }, { "starting", "40%", "starting" }, 0, 0, 1 },
        { "rows come, go and change in one application", { taken("b"), listed("a"), listed("f", "done"), listed("c") },
            { "a", "c", "d", "f" }, { "starting", "starting", "starting", "done" }, 1, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRowsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply({ listed("b"), listed("d"), listed("f") });
        QSignalSpy inserted(&model, &UploadRowsModel::rowsInserted);
        QSignalSpy removed(&model, &UploadRowsModel::rowsRemoved);
        QSignalSpy changed(&model, &UploadRowsModel::dataChanged);

        EXPECT_EQ(model.apply(c.changes), c.insertions + c.removals > 0);
        EXPECT_EQ(model.keys(), c.keys);
        if (!c.statuses.isEmpty()) {
            QStringList statuses;
            for (int row = 0; row < model.rowCount(); ++row)
                statuses.append(model.index(row).data(UploadRowsModel::StatusRole).toString());
            EXPECT_EQ(statuses, c.statuses);
        }
        EXPECT_EQ(inserted.count(), c.insertions);
        EXPECT_EQ(removed.count(), c.removals);
        EXPECT_EQ(changed.count(), c.updates);
    }
}

TEST(UploadRowsModel, AnAbsentStatusOrProgressReadsAsUndefined)
{
    UploadRowsModel model;
    model.apply({ { QStringLiteral("a"), Row { QStringLiteral("a"), std::nullopt, 0.25, true } } });
    const QModelIndex row = model.index(0);
    EXPECT_FALSE(row.data(UploadRowsModel::StatusRole).isValid());
    EXPECT_DOUBLE_EQ(row.data(UploadRowsModel::ProgressRole).toDouble(), 0.25);
    EXPECT_TRUE(row.data(UploadRowsModel::IsFadingOutRole).toBool());
}

} // namespace
} // namespace tarnwick::test
