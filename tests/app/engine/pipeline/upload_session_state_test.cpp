// The counters of an upload run, and the folder pipeline that stands in until the Google Drive provider installs
// its own.

#include "app/engine/pipeline/drive_folder_pipeline.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "core/error.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(UploadSessionState, ProgressCountsEachByteOnceAndOnlyWholeBytes)
{
    struct Step {
        double fraction;
        qint64 expectedBytes;
    };
    struct Case {
        const char* name;
        qint64 size;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases {
        { "grows, falls back, grows past", 1000, { { 0.5, 500 }, { 0.4, 500 }, { 1.0, 1000 } } },
        { "an empty file", 0, { { 0.5, 0 }, { 1.0, 0 } } },
        { "nothing sent yet", 1000, { { 0.0, 0 } } },
        // Steps worth less than a byte gather against the older stored fraction until they reach one.
        { "tiny steps", 1000, { { 0.0004, 0 }, { 0.0008, 0 }, { 0.0012, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadSessionState state;
        for (const Step& step : c.steps)
            EXPECT_EQ(state.recordProgress(QStringLiteral("/f"), c.size, step.fraction), step.expectedBytes);
    }
}

TEST(UploadSessionState, FailuresAndSuccessesCountAsCompleted)
{
    UploadSessionState state;
    EXPECT_EQ(state.completed(), 0);
    EXPECT_FALSE(state.mappingCache());
    state.recordProgress(QStringLiteral("/a.txt"), 100, 0.5);
    EXPECT_EQ(state.recordSuccess(100), 1);
    state.removeFileProgress(QStringLiteral("/a.txt"));
    EXPECT_EQ(state.recordFailure(QUrl::fromLocalFile(QStringLiteral("/b.txt")),
                  std::make_exception_ptr(Error(QStringLiteral("T"), 1, QStringLiteral("gone"))), 0),
        150);
    EXPECT_EQ(state.addUnchanged(3), 3);
    EXPECT_EQ(state.addUnchanged(7), 10);
    EXPECT_EQ(state.completed(), 2);
    EXPECT_EQ(state.success(), 1);
    ASSERT_EQ(state.failures().size(), 1u);
    EXPECT_EQ(state.failures().front().fileURL, QUrl::fromLocalFile(QStringLiteral("/b.txt")));
    EXPECT_TRUE(state.fileProgress().isEmpty());
}

TEST(DriveFolderPipeline, WithoutAProviderAFolderFailsVisiblyAndNothingIsSent)
{
    DriveFolderPipeline::install(nullptr);
    auto state = std::make_shared<UploadSessionState>();
    std::vector<UploadResult> results;
    test::runTask(DriveFolderPipeline::shared()->uploadFolder(
        QUrl::fromLocalFile(QStringLiteral("/tmp")), std::nullopt, nullptr, 4, std::nullopt, {},
        [&](const UploadResult& result) { results.push_back(result); }, false, std::nullopt, state, std::nullopt,
        std::nullopt));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<UploadResult::Failed>(results.front().value));
    EXPECT_EQ(state->failures().size(), 1u);
    EXPECT_EQ(state->success(), 0);
}

} // namespace
} // namespace tarnwick
