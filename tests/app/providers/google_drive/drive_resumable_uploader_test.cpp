// The Drive resumable uploader against the fake cloud's resumable sessions and their fault controls.

#include "drive_upload_test_support.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QJsonArray>

namespace tarnwick::test {
namespace {

TEST_F(DriveUploadTest, SendsAFileInChunksAndDriveHoldsItWhole)
{
    TestThreadSleeper sleeper;
    const QString path = localFile(QStringLiteral("three-chunks.bin"), 600000);
    const QString id = upload(requestFor(path));
    EXPECT_EQ(contentOf(id), patternBytes(600000));
    EXPECT_FALSE(ResumableUploadStateStore::shared().state(path).has_value());
}

} // namespace
} // namespace tarnwick::test
