#include "app/mapping/resumable_upload_state_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick;

TEST(ResumableUploadStateSnapshot, FailedAttemptCountsOutsideTheIntegerRangeReadAsAbsent)
{
    struct Case {
        const char* stored;
        std::optional<int> expected;
    };
    const std::vector<Case> cases {
        { "0", 0 },
        { "3", 3 },
        { "2147483647", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() },
        { "2147483648", std::nullopt },
        { "-2147483649", std::nullopt },
        { "4294967299", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QByteArray document = QByteArray(R"({"uploads": {"/a": {"filePath": "/a", "fileSize": 10,
            "uploadedOffset": 0, "lastSaved": "2025-03-01T10:00:00Z", "failedAttempts": )")
            + c.stored + "}}}";
        QStringList skipped;
        const std::optional<ResumableUploadStateSnapshot> snapshot
            = ResumableUploadStateSnapshot::decode(document, &skipped);
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(skipped.isEmpty());
        ASSERT_TRUE(snapshot->uploads.contains(QStringLiteral("/a")));
        EXPECT_EQ(snapshot->uploads.value(QStringLiteral("/a")).failedAttempts, c.expected);
    }
}
