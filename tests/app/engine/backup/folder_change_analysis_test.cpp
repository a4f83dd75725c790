// The change analysis on real temporary trees: batches of 500, the one-second time tolerance, ignored names at any
// depth, hidden items, symbolic links that point out of the folder, entries that cannot be read, and names that are
// not UTF-8.

#include "app/engine/backup/folder_change_analysis.h"
#include "app/mapping/file_mapping_store.h"
#include "tests/support/raw_named_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

class FolderChangeAnalysisTest : public ::testing::Test {
protected:
    // Creates any missing parent folders and fills the file with `size` bytes of 'a'. The default
    // of 4 gives the 4 bytes per file that the batch test multiplies by the file count. Returns
    // the absolute path.
    QString write(const QString& relative, qint64 size = 4)
    {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'a'));
        return path;
    }

    // Canonicalised so that paths built here match the paths the analysis reports, even when the
    // temporary directory's path passes through a symbolic link. The "folder" subfolder is not
    // made here: the first write creates it, and the missing-folder test relies on "absent" never
    // existing.
    QString root() const { return QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/folder"); }

    // Default ignore patterns, paths relative to root, and the same provider key that rowFor
    // stamps by default. A fresh row therefore matches unless a test changes one of these.
    FolderChangeAnalysis::Inputs inputs() const
    {
        FolderChangeAnalysis::Inputs values;
        values.ignorePatterns = FolderChangeAnalysis::defaultIgnorePatterns();
        values.relativeTo = root();
        values.providerKey = QStringLiteral("google_drive");
        return values;
    }

    // A row as the last upload left it: the file's size and modification time now.
    FileMapping rowFor(
        const QString& path, qint64 mtimeShiftMs = 0, const QString& provider = QStringLiteral("google_drive"))
    {
        const QFileInfo info(path);
        FileMapping row;
        row.canonicalPath = path;
        row.providerID = provider;
        row.lastUploadedSize = info.size();
        // Shifting the recorded time lets a test move it away from the file's real time. The
        // tolerance test shows 900 ms still counts as unchanged and 1000 ms counts as work.
        row.lastUploadedMTime = info.lastModified().toUTC().addMSecs(mtimeShiftMs);
        return row;
    }

    // Ignores both optional arguments and answers only from `rows`. Paths without a row are left
    // out of the returned hash, which the analysis treats as files never uploaded.
    FolderChangeAnalysis::MappingLookup lookup()
    {
        return [this](const QStringList& paths, const std::optional<QString>&, const std::optional<QString>&) {
            // Batches are looked up on several threads at once.
            const std::lock_guard guard(lookupMutex);
            // One entry per call, recorded in whatever order the calls arrive, which is why the
            // batch test sorts before comparing.
            batchSizes.push_back(int(paths.size()));
            lookedUp += paths;
            QHash<QString, FileMapping> found;
            for (const QString& path : paths) {
                if (rows.contains(path))
                    found.insert(path, rows.value(path));
            }
            return found;
        };
    }

    QTemporaryDir dir;
    QHash<QString, FileMapping> rows;
    std::mutex lookupMutex;
    std::vector<int> batchSizes;
    QStringList lookedUp;
    RawNamedFiles rawNamed;
};

TEST_F(FolderChangeAnalysisTest, LooksRowsUpFiveHundredFilesAtATime)
{
    struct Case {
        int files;
        std::vector<int> batches;
    };
    // With no rows every file is work. 501 files give one full batch and one of 1; 2001 give four
    // of 500 and one of 1.
    for (const Case& c :
        { Case { 500, { 500 } }, Case { 501, { 500, 1 } }, Case { 2001, { 500, 500, 500, 500, 1 } } }) {
        SCOPED_TRACE(c.files);
        QDir(root()).removeRecursively();
        batchSizes.clear();
        for (int i = 0; i < c.files; ++i)
            write(QStringLiteral("f%1.txt").arg(i));
        std::vector<qint64> reported;
        const FolderChangeAnalysis summary = FolderChangeAnalysis::analyse(
            root(), inputs(), lookup(), [&reported](qint64 work) { reported.push_back(work); });
        EXPECT_EQ(summary.workCount, c.files);
        EXPECT_EQ(summary.workBytes, 4 * c.files);
        EXPECT_EQ(summary.regularFileCount, c.files);
        // Sorted largest first because batches run on several threads and finish in no fixed
        // order.
        std::sort(batchSizes.begin(), batchSizes.end(), std::greater<>());
        EXPECT_EQ(batchSizes, c.batches);
        // Every 50 entries and once at the end; the count moves only when a batch has been looked up.
        EXPECT_EQ(reported.size(), size_t(c.files / 50 + 1));
        EXPECT_EQ(reported.back(), c.files);
    }
}

TEST_F(FolderChangeAnalysisTest, AFileIsUnchangedOnlyWithinOneSecondAndUnderTheSameProvider)
{
    struct Case {
        const char* name;
        qint64 shiftMs;
        QString provider;
        bool encryptedNow;
        qint64 expectedWork;
    };
    const std::vector<Case> cases {
        { "same time", 0, QStringLiteral("google_drive"), false, 0 },
        { "0.9 s apart", 900, QStringLiteral("google_drive"), false, 0 },
        { "1.0 s apart", 1000, QStringLiteral("google_drive"), false, 1 },
        { "uploaded to another provider", 0, QStringLiteral("dropbox"), false, 1 },
        { "encryption switched on since", 0, QStringLiteral("google_drive"), true, 1 },
    };
    const QString path = write(QStringLiteral("a.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced on each case so the only row is for a.txt. It always holds the file's real
        // size, so only time, provider or encryption can make the file work.
        rows = { { path, rowFor(path, c.shiftMs, c.provider) } };
        FolderChangeAnalysis::Inputs values = inputs();
        values.isEncrypted = c.encryptedNow;
        EXPECT_EQ(FolderChangeAnalysis::analyse(root(), values, lookup()).workCount, c.expectedWork);
    }
}

TEST_F(FolderChangeAnalysisTest, IgnoredNamesHiddenItemsAndLinksOutOfTheFolderAreLeftOut)
{
    // node_modules and DerivedData are dropped as whole names at any depth. Hidden files and
    // hidden folders are dropped too.
    write(QStringLiteral("keep.txt"));
    write(QStringLiteral("node_modules.txt"));
    write(QStringLiteral("node_modules/a.js"));
    write(QStringLiteral("src/node_modules/b.js"));
    write(QStringLiteral("src/deep/DerivedData/c.o"));
    write(QStringLiteral("src/deep/file.c"));
    write(QStringLiteral(".hidden/secret.txt"));
    write(QStringLiteral(".profile"));
    QTemporaryDir outside;
    QDir().mkpath(outside.path() + QStringLiteral("/tree"));
    // Only creates an empty file; its size does not matter because the link to it must not be
    // followed.
    QFile(outside.path() + QStringLiteral("/tree/big.bin")).open(QIODevice::WriteOnly);
    // One link to a folder and one to a file, both outside root. Neither may add to the counts.
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/tree"), root() + QStringLiteral("/linked-dir")));
    ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/tree/big.bin"), root() + QStringLiteral("/linked-file")));

    const FolderChangeAnalysis summary = FolderChangeAnalysis::analyse(root(), inputs(), lookup());
    // keep.txt, node_modules.txt (not a whole-name match) and src/deep/file.c.
    EXPECT_EQ(summary.regularFileCount, 3);
    EXPECT_EQ(summary.workCount, 3);
    EXPECT_EQ(summary.unreadableCount, 0);
}

TEST_F(FolderChangeAnalysisTest, AFolderThatCannotBeOpenedIsOneUnreadableEntry)
{
    // The root itself does not exist.
    const FolderChangeAnalysis missing
        = FolderChangeAnalysis::analyse(root() + QStringLiteral("/absent"), inputs(), lookup());
    EXPECT_EQ(missing.regularFileCount, 0);
    EXPECT_EQ(missing.unreadableCount, 1);
}

TEST_F(FolderChangeAnalysisTest, UnreadableEntriesAreCountedNotSkippedSilently)
{
    // Permission bits do not stop root, so the locked folder would be read and the counts would
    // differ.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    write(QStringLiteral("ok.txt"));
    write(QStringLiteral("locked/inside.txt"));
    const QString locked = root() + QStringLiteral("/locked");
    // Mode 0 makes the folder impossible to open or list.
    ASSERT_EQ(chmod(locked.toUtf8().constData(), 0), 0);
    const FolderChangeAnalysis analysis = FolderChangeAnalysis::analyse(root(), inputs(), lookup());
    // Restored before the checks so the temporary directory can remove the folder afterwards.
    chmod(locked.toUtf8().constData(), 0700);
    // Only ok.txt is seen. inside.txt stays hidden behind the locked folder, which counts once as
    // unreadable.
    EXPECT_EQ(analysis.regularFileCount, 1);
    EXPECT_EQ(analysis.unreadableCount, 1);
}

// The upload roads report such a file, or such a folder once with its whole subtree, on every run: each is work, and
// no row is read under the lossy name, which here is the name of another file.
TEST_F(FolderChangeAnalysisTest, ANameThatIsNotUtf8IsOneItemOfWorkAndNoRowIsReadForIt)
{
    const QString letter = write(QStringLiteral("letter.txt"));
    // A real file carrying the replacement character, the name the raw Latin-1 name below turns
    // into when decoded lossily. It is given a row so that a lookup under that name would wrongly
    // find one.
    const QString lossyName = write(QStringLiteral("caf\uFFFD-latin1.txt"));
    rows.insert(letter, rowFor(letter));
    rows.insert(lossyName, rowFor(lossyName));
    // Written through raw bytes because QString cannot name these files.
    rawNamed.write(root(), "caf\xe9-latin1.txt", "Latin-1 name, other size");
    rawNamed.write(root(), "\xe9t\xe9/inside.txt", "below a Latin-1 folder");
    rawNamed.write(root(), "\xe9t\xe9/deeper/more.txt", "further below");

    const FolderChangeAnalysis summary = FolderChangeAnalysis::analyse(root(), inputs(), lookup());
    // The raw file, and the raw folder once with its subtree, add no bytes. Neither is a regular
    // file in the counts, which cover only letter.txt and the lossy-named file.
    EXPECT_EQ(summary.workCount, 2);
    EXPECT_EQ(summary.workBytes, 0);
    EXPECT_EQ(summary.regularFileCount, 2);
    EXPECT_EQ(summary.unreadableCount, 0);
    lookedUp.sort();
    // Only the two UTF-8 names reach the lookup, and both have rows, so neither of them is work.
    EXPECT_EQ(lookedUp, QStringList({ lossyName, letter }));
}

} // namespace
} // namespace tarnwick::test
