// The pieces of the folder pipeline that decide without the network: the skip check, its batch log line, and the
// batched saving of mapping rows.

#include "google_drive_test_support.h"

#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/mapping_batch_collector.h"
#include "app/services/app_logger.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString root = QStringLiteral("/backed/Projects");
const QString rootID = QStringLiteral("root-id");
const QString filePath = root + QStringLiteral("/notes.txt");
// uploadedAt serves as the row's upload and verification date and as its recorded modification
// time, so a row and file values built from it match to the millisecond.
const QDateTime uploadedAt = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

// Builds a mapping row in the active vault under rootID with Drive ID "drive-id". Only size,
// modified and encrypted vary between the skip cases; relativeTo is the backup root the row is
// recorded under.
FileMapping rowFor(const QString& path, std::optional<QString> relativeTo, std::optional<qint64> size,
    std::optional<QDateTime> modified, bool encrypted = false)
{
    return FileMapping(FileMappingStore::activeVaultUID(), path, std::move(relativeTo), rootID,
        QStringLiteral("drive-id"), FileMapping::defaultProviderID, uploadedAt, std::nullopt, false, size, modified,
        std::nullopt, uploadedAt, encrypted);
}

// Each case changes one thing from a row that matches. The two time cases bound the tolerance: a
// row 500 ms off is still skipped, but one 1000 ms off is uploaded again.
TEST(OptimisticSkipCheck, SkipsOnlyWhenSizeTimeAndEncryptionAllMatch)
{
    struct Case {
        const char* name;
        std::optional<FileMapping> row;
        DriveUploadManager::FileValues values;
        bool uploadsEncrypted;
        bool skipped;
    };
    // The file as it is now: 42 bytes, modified at uploadedAt.
    const DriveUploadManager::FileValues same { 42, uploadedAt };
    const std::vector<Case> cases {
        { "no row", std::nullopt, same, false, false },
        { "times half a second apart", rowFor(filePath, root, 42, uploadedAt.addMSecs(500)), same, false, true },
        { "times a whole second apart", rowFor(filePath, root, 42, uploadedAt.addMSecs(1000)), same, false, false },
        { "another size", rowFor(filePath, root, 41, uploadedAt), same, false, false },
        { "no recorded time", rowFor(filePath, root, 42, std::nullopt), same, false, false },
        { "no recorded size", rowFor(filePath, root, std::nullopt, uploadedAt), same, false, false },
        { "the file's time unknown", rowFor(filePath, root, 42, uploadedAt), { 42, std::nullopt }, false, false },
        { "uploaded plain, encrypting now", rowFor(filePath, root, 42, uploadedAt), same, true, false },
        { "uploaded encrypted, plain now", rowFor(filePath, root, 42, uploadedAt, true), same, false, false },
        { "uploaded encrypted, still encrypting", rowFor(filePath, root, 42, uploadedAt, true), same, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cache per case, so a row from an earlier case cannot answer for this one.
        QHash<QString, FileMapping> cache;
        // The cache is keyed by the row's canonical path, which is the key the check is expected
        // to find for filePath.
        if (c.row)
            cache.insert(c.row->canonicalPath, *c.row);
        const std::optional<QString> answer
            = DriveUploadManager::optimisticSkipCheck(filePath, c.values, root, rootID, &cache, c.uploadsEncrypted);
        EXPECT_EQ(answer.has_value(), c.skipped);
        if (c.skipped) {
            // A skip answers with the Drive ID of the matching row, which the caller can record in
            // place of an upload.
            EXPECT_EQ(answer, std::optional<QString>(QStringLiteral("drive-id")));
        }
    }
    // At least one of the two encryption-mismatch cases must log this line, naming the file by its
    // last component only.
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[DriveUploadManager] Optimistic Invalidation: Encryption state mismatch for notes.txt")));
}

// A null cache makes the check read the shared store, so the row is saved there first. With no
// backup root given, the check skips on this row even though the row is recorded under
// "/elsewhere".
TEST(OptimisticSkipCheck, WithoutABackupRootARowUnderAnyRootCounts)
{
    const QString path = QStringLiteral("/loose/check/file.bin");
    FileMappingStore::shared().save(rowFor(path, QStringLiteral("/elsewhere"), 7, uploadedAt));
    // The save completes in the background, so the check could otherwise run before the row
    // exists.
    FileMappingStore::shared().waitForBackgroundTasks();
    const DriveUploadManager::FileValues values { 7, uploadedAt };
    EXPECT_EQ(DriveUploadManager::optimisticSkipCheck(path, values, std::nullopt, rootID, nullptr, false),
        std::optional<QString>(QStringLiteral("drive-id")));
    EXPECT_EQ(DriveUploadManager::optimisticSkipCheck(path, values, QStringLiteral("/other"), rootID, nullptr, false),
        std::nullopt)
        << "a given root must match";
}

// An empty batch logs nothing. Zero bytes logs the count with no byte suffix, which is why the
// expected line for 5 files ends right at "files\n". A known byte count is appended in
// parentheses.
TEST(OptimisticSkipCheck, SkipBatchesAreLoggedWithTheirBytesWhenKnown)
{
    DriveUploadManager::logOptimisticSkipBatch(0, 10);
    DriveUploadManager::logOptimisticSkipBatch(5, 0);
    DriveUploadManager::logOptimisticSkipBatch(100, 2048);
    const QString log = loggedText();
    EXPECT_FALSE(log.contains(QStringLiteral("Optimistic skip batch: 0 files")));
    EXPECT_TRUE(log.contains(QStringLiteral("Optimistic skip batch: 5 files\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Optimistic skip batch: 100 files (2048 bytes)")));
}

// Batches hold 50 rows. For 0, 49, 50 and 120 rows, the pending rows are 0, 49, 0 and 20, because
// each full batch is saved as soon as it fills. flush saves the remainder.
TEST(MappingBatchCollector, SavesFullBatchesAtOnceAndTheRestOnFlush)
{
    for (const int count : { 0, 49, 50, 120 }) {
        SCOPED_TRACE(count);
        // A separate folder per count, so rows from an earlier count are not found for this one.
        const QString folder = QStringLiteral("/collector/%1").arg(count);
        MappingBatchCollector collector;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            paths.append(folder + QStringLiteral("/file%1").arg(i));
            collector.add(rowFor(paths.last(), folder, i, uploadedAt));
        }
        EXPECT_EQ(collector.pendingCount(), static_cast<std::size_t>(count % 50));
        runTask(collector.flush());
        EXPECT_EQ(collector.pendingCount(), 0u);
        FileMappingStore::shared().waitForBackgroundTasks();
        // Both the batches saved when full and the rows flushed at the end must reach the store:
        // 120 rows come back as 120.
        EXPECT_EQ(FileMappingStore::shared().mappings(paths, folder, rootID).size(), count);
    }
}

} // namespace
} // namespace tarnwick::test
