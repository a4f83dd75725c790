// The chunk reader that reads each next chunk while the one before is sent: whatever range the upload loop asks for
// next (the guessed one, a shorter or longer one, an earlier one after a short "Range"), it gets exactly the file's
// bytes there.

#include "app/providers/google_drive/drive_chunk_read_ahead.h"
#include "app/providers/google_drive/drive_upload_run.h"
#include "drive_upload_test_support.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(DriveChunkReadAhead, EveryRangeAskedForGetsTheFileBytesThere)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("file.bin"));
    const QByteArray content = patternBytes(1000);
    writeFile(path, content);
    auto upload = std::make_shared<DriveUploadRun>(DriveUploadRequest {});
    upload->file = std::make_shared<QFile>(path);
    ASSERT_TRUE(upload->file->open(QIODevice::ReadOnly));
    upload->total = content.size();

    struct Ask {
        const char* name;
        qint64 offset;
        qint64 length;
    };
    const std::vector<Ask> asks {
        { "the first chunk", 0, 100 },
        { "the guessed next one", 100, 100 },
        { "a shorter one where the guess starts", 200, 40 },
        { "a longer one where the guess starts", 240, 90 },
        { "back to an earlier offset", 150, 60 },
        { "the guess after it", 210, 60 },
        { "past the end", 950, 100 },
    };
    DriveChunkReadAhead reader(upload);
    // As a new session does while it is opened.
    reader.prefetch(0, 100);
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.name);
        EXPECT_EQ(runTask(reader.read(ask.offset, ask.length)), content.mid(ask.offset, ask.length));
    }
    runTask(reader.settle());
}

} // namespace
} // namespace tarnwick::test
