// Reading a folder level of an upload run ahead of its turn: each subfolder gets its own level, whichever order
// they are taken or skipped in, and a folder that cannot be listed reports why instead of throwing.

#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_level.h"
#include "app/providers/google_drive/drive_folder_run.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::test {
namespace {

// Each test gets a fresh temporary folder as the run's relativeTo, so rows and folders made here
// share one canonical prefix with the run.
class DriveFolderLevelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_run->relativeTo = FileMappingStore::canonicalPath(m_dir.path());
        m_run->rootID = QStringLiteral("root-id");
    }

    // A subfolder holding one file named after it.
    QString folderWithFile(const QString& name)
    {
        // Canonical like relativeTo in SetUp, so the folder's path starts with the run's prefix.
        const QString folder = FileMappingStore::canonicalPath(m_dir.path()) + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return folder;
    }

    // Only File steps are named, by their last path section; skipped batches and the rest count
    // add no names, so a folder's result lists just the files that go up.
    static QStringList fileNames(const DriveFolderLevel& level)
    {
        QStringList names;
        for (const DriveFileSkipPlan::Step& step : level.files.steps)
            if (const auto* file = std::get_if<DriveFolderListing::File>(&step))
                names.append(file->path.section(QLatin1Char('/'), -1));
        return names;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<DriveFolderRun> m_run = std::make_shared<DriveFolderRun>();
};

// A take has to return the level of the folder it names, not just the next read that finished, so
// each level is checked against its own file.
TEST_F(DriveFolderLevelTest, EachTakenFolderGetsItsOwnLevelWhateverTheOrder)
{
    QStringList folders;
    for (const char* name : { "a", "b", "c", "d" })
        folders.append(folderWithFile(QString::fromLatin1(name)));
    DriveFolderLevelReadAhead readAhead(folders, 2, m_run);

    // Out of order, one skipped after its read began, one taken after everything before it was read.
    readAhead.skip(folders.at(0));
    const DriveFolderLevel d = runTask(readAhead.take(folders.at(3)));
    const DriveFolderLevel b = runTask(readAhead.take(folders.at(1)));
    const DriveFolderLevel c = runTask(readAhead.take(folders.at(2)));

    EXPECT_EQ(fileNames(b), QStringList { QStringLiteral("b.txt") });
    EXPECT_EQ(fileNames(c), QStringList { QStringLiteral("c.txt") });
    EXPECT_EQ(fileNames(d), QStringList { QStringLiteral("d.txt") });
    for (const DriveFolderLevel* level : { &b, &c, &d }) {
        EXPECT_TRUE(level->folder.has_value());
        // A folder that lists fine must carry its folder value and no failure; the next test
        // covers the reverse.
        EXPECT_FALSE(level->failure);
    }
}

// The folder is made and then removed before the read-ahead starts, so its listing can only fail.
TEST_F(DriveFolderLevelTest, AFolderGoneBeforeItsTurnReportsAFailure)
{
    const QString kept = folderWithFile(QStringLiteral("kept"));
    const QString gone = folderWithFile(QStringLiteral("gone"));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    DriveFolderLevelReadAhead readAhead({ gone, kept }, 1, m_run);

    const DriveFolderLevel goneLevel = runTask(readAhead.take(gone));
    EXPECT_FALSE(goneLevel.folder.has_value());
    EXPECT_TRUE(goneLevel.failure) << "a listing that failed must not pass for an empty folder";
    // The failed folder must not stop the read of the folder after it.
    EXPECT_EQ(fileNames(runTask(readAhead.take(kept))), QStringList { QStringLiteral("kept.txt") });
}

// 205 one-byte files: 203 match their rows, file7's row says 2 bytes, file8 has no row, and sub is
// a folder with a row.
TEST_F(DriveFolderLevelTest, UnchangedFilesAreCountedInBatchesAndTheirRowsStayBehind)
{
    const QString folder = FileMappingStore::canonicalPath(m_dir.path()) + QStringLiteral("/many");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    const QString vault = FileMappingStore::activeVaultUID();
    // Each row takes the file's current modification time, so only the stored size decides whether
    // a file counts as changed.
    const auto row = [&](const QString& path, std::optional<qint64> size, bool isFolder) {
        const std::optional<LocalFileStat> stat = LocalFileStat::ofFile(path);
        return FileMapping(vault, path, m_run->relativeTo, m_run->rootID, QStringLiteral("id-") + path,
            FileMapping::defaultProviderID, std::nullopt, std::nullopt, isFolder, size,
            stat ? std::optional<QDateTime>(stat->modified()) : std::nullopt, std::nullopt, std::nullopt, false);
    };
    // The subfolder's row is kept in level.rows even though only files are counted.
    std::vector<FileMapping> rows { row(folder + QStringLiteral("/sub"), 0, true) };
    for (int i = 0; i < 205; ++i) {
        const QString path = folder + QStringLiteral("/file%1").arg(i);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // Two files go up: one whose size changed since its row, one without a row.
        if (i == 7)
            rows.push_back(row(path, 2, false));
        else if (i != 8)
            rows.push_back(row(path, 1, false));
    }
    // Rows are saved before the read, so DriveFolderLevel::read can compare each file with its
    // row.
    runTask(FileMappingStore::shared().saveAll(rows));

    const DriveFolderLevel level = DriveFolderLevel::read(folder, *m_run);

    QStringList uploads = fileNames(level);
    uploads.sort();
    EXPECT_EQ(uploads, QStringList({ "file7", "file8" }));
    qint64 batched = 0;
    for (const DriveFileSkipPlan::Step& step : level.files.steps)
        if (const auto* batch = std::get_if<DriveFileSkipPlan::SkippedBatch>(&step)) {
            EXPECT_EQ(batch->count, DriveFileSkipPlan::batchSize);
            // Bytes equal count because each skipped file holds one byte.
            EXPECT_EQ(batch->bytes, DriveFileSkipPlan::batchSize);
            batched += batch->count;
        }
    // The 203 unchanged files split into full batches holding 200 and a rest of 3.
    EXPECT_EQ(batched, 200);
    EXPECT_EQ(level.files.rest.count, 3);
    // Only the changed file's row and the subfolder's row stay; the rows of file8 (none) and the
    // unchanged files do not.
    QStringList kept = level.rows.keys();
    kept.sort();
    EXPECT_EQ(kept, QStringList({ folder + QStringLiteral("/file7"), folder + QStringLiteral("/sub") }))
        << "the rows of unchanged files are of no further use";
}

} // namespace
} // namespace tarnwick::test
