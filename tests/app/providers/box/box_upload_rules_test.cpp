// The rules of the Box uploader that need no server: wire records, the configuration's bounds, error texts, the
// error classification and the retry schedule.

#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/box/box_error_classifier.h"
#include "app/providers/box/box_item_values.h"
#include "app/providers/box/box_resumable_uploader.h"
#include "app/providers/box/box_retry_policy.h"
#include "app/providers/box/box_upload_records.h"
#include "app/services/backup_constants.h"
#include "app/services/preferences/box_upload_settings.h"
#include "core/decoding_error.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Wraps text in brackets so that a bare value such as 42 or "42" parses as a document, then
// returns the array's only element.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

TEST(BoxUploadRecords, FlexibleIntReadsNumbersAndDecimalTextsOnly)
{
    struct Case {
        const char* value;
        std::optional<qint64> expected;
    };
    // Numbers are truncated toward zero (12.9 gives 12, -3.7 gives -3). Texts must be signed or
    // unsigned decimal integers, so "12.5", hex, empty text and a leading space are refused. 1e19
    // is above the qint64 maximum of about 9.22e18 and is refused too.
    const std::vector<Case> cases { { "42", 42 }, { "\"42\"", 42 }, { "\"+7\"", 7 }, { "\"-3\"", -3 }, { "\"-0\"", 0 },
        { "12.9", 12 }, { "-3.7", -3 }, { "5.0", 5 }, { "\"12.5\"", std::nullopt }, { "\"0x10\"", std::nullopt },
        { "\"\"", std::nullopt }, { "\" 4\"", std::nullopt }, { "true", std::nullopt }, { "[1]", std::nullopt },
        { "{}", std::nullopt }, { "1e19", std::nullopt } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.expected) {
            EXPECT_EQ(FlexibleInt::decode(json(c.value), QStringLiteral("v")).value, *c.expected);
        } else {
            try {
                FlexibleInt::decode(json(c.value), QStringLiteral("v"));
                // Reaching this line means the value decoded when it should have been refused.
                ADD_FAILURE() << "decoded";
            } catch (const DecodingError& error) {
                // Every refusal names the types that are accepted.
                EXPECT_TRUE(error.description().contains(QStringLiteral("Expected Int, Int64, String or Double")));
            }
        }
    }
}

TEST(BoxUploadRecords, AListedEntryTakesEachFieldFromItselfElseFromItsPart)
{
    const QString sha1 = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");
    // A gives its size as text; B has only a nested part; C's own offset 16 wins over the part's
    // 99, while size and sha1 come from the part; D's digest is short, E has none, and F's offset
    // is null.
    const QByteArray page = R"({"entries": [
        {"part_id": "A", "offset": 0, "size": "8", "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"part": {"part_id": "B", "offset": 8, "size": 8, "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d"}},
        {"part_id": "C", "offset": 16, "part": {"offset": 99, "size": 4, "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d"}},
        {"part_id": "D", "offset": 20, "size": 4, "sha1": "a9993e"},
        {"part_id": "E", "offset": 24, "size": 4},
        {"part_id": "F", "offset": null, "size": 4, "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d"}
    ], "offset": "0", "total_count": 6})";
    const BoxListPartsResponse decoded = BoxListPartsResponse::decode(page);
    ASSERT_EQ(decoded.entries.size(), 6);
    QStringList converted;
    for (const BoxListPartEntry& entry : decoded.entries) {
        if (const std::optional<BoxCommitPart> part = entry.commitPart())
            converted.append(part->partID + u'@' + QString::number(part->offset) + u'+' + QString::number(part->size));
    }
    // D, E and F give no commit part, yet they do not fail the page.
    EXPECT_EQ(converted, (QStringList { QStringLiteral("A@0+8"), QStringLiteral("B@8+8"), QStringLiteral("C@16+4") }));
    // The digest stays as Box lists it, for the commit to name it so.
    EXPECT_EQ(decoded.entries.first().commitPart()->sha1, sha1);

    // A wrong type fails the whole page, as does a missing "entries".
    EXPECT_THROW(BoxListPartsResponse::decode(R"({"entries": [{"part_id": 5}]})"), DecodingError);
    EXPECT_THROW(BoxListPartsResponse::decode(R"({"total_count": 0})"), DecodingError);
    EXPECT_THROW(BoxListPartsResponse::decode(R"({"entries": [], "limit": true})"), DecodingError);
    // 40 hex characters is the length of a SHA-1 digest: 20 bytes, two characters each.
    EXPECT_EQ(sha1.size(), 40);
}

TEST(BoxUploadRecords, TheCommitBodyNamesEachPartsDigestInHexAsBoxGaveIt)
{
    // The SHA-1 of "abc", written in hex and in base64.
    const QString abc = BoxResumableUploader::sha1Hex("abc");
    EXPECT_EQ(abc, QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(BoxResumableUploader::sha1Base64("abc"), QStringLiteral("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
    // Hex digests compare without regard to case.
    EXPECT_TRUE(BoxUploadRecords::sameHexDigest(abc, abc.toUpper()));
    // Two equal texts of 39 characters are not a full digest, so they do not count as the same.
    EXPECT_FALSE(BoxUploadRecords::sameHexDigest(abc.left(39), abc.left(39)));
    EXPECT_FALSE(BoxUploadRecords::sameHexDigest(abc, BoxResumableUploader::sha1Hex("abd")));

    const QJsonObject body = QJsonDocument::fromJson(
        BoxUploadRecords::commitBody({ BoxCommitPart { QStringLiteral("P"), 8, 4,
            abc } })).object();
    // The body has "parts" as its only top-level key.
    EXPECT_EQ(body.keys(), QStringList { QStringLiteral("parts") });
    const QJsonObject part = body.value(QStringLiteral("parts")).toArray().first().toObject();
    // The offset is written as a number, not as text.
    EXPECT_EQ(part.value(QStringLiteral("offset")), QJsonValue(8));
    EXPECT_EQ(part.value(QStringLiteral("part_id")), QJsonValue(QStringLiteral("P")));
    EXPECT_EQ(part.value(QStringLiteral("sha1")), QJsonValue(abc));
}

TEST(BoxUploadRecords, ConflictAnswersNameTheFileInTheWay)
{
    struct Case {
        const char* body;
        std::optional<QString> id;
        std::optional<QString> etag;
    };
    // A single conflict object gives its id and etag; with an array the first entry is taken, and
    // its numeric id 34 becomes the text "34" with no etag; an empty array or a body that is not
    // JSON gives nothing.
    const std::vector<Case> cases {
        { R"({"context_info": {"conflicts": {"id": "12", "etag": "3"}}})", QStringLiteral("12"), QStringLiteral("3") },
        { R"({"context_info": {"conflicts": [{"id": 34}, {"id": "56"}]}})", QStringLiteral("34"), std::nullopt },
        { R"({"context_info": {"conflicts": []}})", std::nullopt, std::nullopt },
        { "not json", std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto parsed = BoxResumableUploader::parseConflictFileInfo(c.body);
        ASSERT_EQ(parsed.has_value(), c.id.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->first, *c.id);
            EXPECT_EQ(parsed->second, c.etag);
        }
    }
}

TEST(BoxUploadRules, TheConfigurationIsClamped)
{
    // The arguments are chunk size, retries, base delay, concurrent chunks and large-file
    // threshold. The low values are raised: chunk size 1 to 1048576 (1 MiB), retries -3 to 0,
    // delay -1 to 0, concurrency 0 to 1, threshold 1 to 20971520 (20 MiB).
    const BoxResumableUploader::UploadConfig low(1, -3, -1.0, 0, 1);
    EXPECT_EQ(low.chunkSize, 1048576);
    EXPECT_EQ(low.maxRetries, 0);
    EXPECT_EQ(low.baseRetryDelay, 0.0);
    EXPECT_EQ(low.maxConcurrentChunks, 1);
    EXPECT_EQ(low.largeFileThresholdBytes, 20971520);
    // 2^40 is lowered to 104857600 (100 MiB) for both the chunk size and the threshold, and 50
    // concurrent chunks to 12.
    const BoxResumableUploader::UploadConfig high(1LL << 40, 9, 2.5, 50, 1LL << 40);
    EXPECT_EQ(high.chunkSize, 104857600);
    EXPECT_EQ(high.maxConcurrentChunks, 12);
    EXPECT_EQ(high.largeFileThresholdBytes, 104857600);
}

TEST(BoxUploadRules, TheUploaderErrorsSayWhatHappened)
{
    EXPECT_EQ(BoxUploadError::httpError(503).description(), QStringLiteral("HTTP error 503"));
    // An explicit empty message replaces the default text instead of adding to it.
    EXPECT_EQ(BoxUploadError::httpError(503, QString()).description(), QString());
    EXPECT_EQ(
        BoxUploadError::cannotOpenFile(std::make_exception_ptr(Error(QStringLiteral("X"), 1, QStringLiteral("D"))))
            .description(),
        QStringLiteral("Cannot open file: D"));
    EXPECT_EQ(BoxUploadError::quotaExceeded().description(), QStringLiteral("Storage quota exceeded"));
    EXPECT_EQ(BoxUploadError::invalidSession().description(), QStringLiteral("Invalid upload session"));
}

TEST(BoxUploadRules, TheClassifierReadsCasesBeforeStatuses)
{
    const BoxErrorClassifier classifier;
    struct Case {
        const char* name;
        std::function<void()> raise;
        bool permanent;
        bool auth;
        std::optional<int> status;
    };
    // A 409 is permanent and a 401 is an auth failure; a retryable failure stays retryable even
    // with 404, while the uploader's 404 is permanent; the two invalid-session errors are classed
    // in opposite ways; a status in the user information counts only as a number, not as the text
    // "401".
    const std::vector<Case> cases {
        { "httpError 409", [] { throw TarnwickError::httpError(409); }, true, false, 409 },
        { "httpError 500", [] { throw TarnwickError::httpError(500); }, false, false, 500 },
        { "httpError 401", [] { throw TarnwickError::httpError(401); }, false, true, 401 },
        { "retryable carrying 404", [] { throw TarnwickError::retryableFailure(QStringLiteral("x"), 404); }, false,
            false, 404 },
        { "uploader 404", [] { throw BoxUploadError::httpError(404, QStringLiteral("m")); }, true, false, 404 },
        { "uploader invalid session", [] { throw BoxUploadError::invalidSession(); }, false, false, std::nullopt },
        { "invalid session", [] { throw TarnwickError::invalidSession(QStringLiteral("x")); }, true, false,
            std::nullopt },
        { "uploader unauthorized", [] { throw BoxUploadError::unauthorized(); }, false, true, std::nullopt },
        { "401 in the user information",
            [] {
                throw Error(
                    QStringLiteral("X"), 1, QStringLiteral("x"), nullptr, { { QStringLiteral("httpStatus"), 401 } });
            },
            false, true, 401 },
        { "401 as text in the user information",
            [] {
                throw Error(QStringLiteral("X"), 1, QStringLiteral("x"), nullptr,
                    { { QStringLiteral("httpStatus"), QStringLiteral("401") } });
            },
            false, false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(classifier.isPermanentFailure(error), c.permanent);
            EXPECT_EQ(classifier.isAuthFailure(error), c.auth);
            EXPECT_EQ(classifier.httpStatus(error), c.status);
            // The message is always the exception's what() text.
            EXPECT_EQ(classifier.message(error), QString::fromUtf8(error.what()));
        }
    }
}

TEST(BoxUploadRules, TheRetryScheduleDoublesToEightSecondsAndFollowsTheRecoverySetting)
{
    // The random source always gives 0.9, which fixes the jitter and makes the delays exact.
    FixedRandomSource random({ 0.9 });
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    const BoxRetryPolicy policy;
    defaults.setValue(QStringLiteral("app.uploadBaseRetryDelay"), 30.0);
    // With a base of 30, the first attempt waits 30.
    EXPECT_EQ(policy.delay(0), 30.0);
    defaults.setValue(QStringLiteral("app.uploadBaseRetryDelay"), 2.0);
    // A base of 2 doubled three times would be 16, but the delay is capped at 8.
    EXPECT_EQ(policy.delay(3), 8.0);
    defaults.remove(QStringLiteral("app.uploadBaseRetryDelay"));
    // With the setting removed, the default base and the fixed random value give 1.2 at attempt 1.
    EXPECT_DOUBLE_EQ(policy.delay(1), 1.2);

    const std::runtime_error any("any");
    // By default, attempt 5 is retried and attempt 6 is not.
    EXPECT_TRUE(policy.shouldRetry(any, 5));
    EXPECT_FALSE(policy.shouldRetry(any, 6));
    BoxUploadSettings::setErrorRecoveryAttempts(12);
    // Setting 12 recovery attempts allows a retry at attempt 12.
    EXPECT_TRUE(policy.shouldRetry(any, 12));
    // The setting is removed so that later tests get the default again.
    defaults.remove(QString(BoxUploadSettings::errorRecoveryAttemptsKey));
}

TEST(BoxItemValues, EntriesSizesVersionsAndMetadataFollowBoxsShapes)
{
    const auto object = [](const char* text) { return QJsonDocument::fromJson(text).object(); };
    // A numeric id becomes text.
    EXPECT_EQ(BoxItemValues::providerItem(object(R"({"id": 12345, "name": "n", "type": "file"})"))->id,
        QStringLiteral("12345"));
    // An entry without a name gives no item.
    EXPECT_FALSE(BoxItemValues::providerItem(object(R"({"id": "1", "type": "file"})")).has_value());
    // A web link is an item, but not a folder.
    EXPECT_FALSE(BoxItemValues::providerItem(object(R"({"id": "1", "name": "n", "type": "web_link"})"))->isFolder);

    struct SizeCase {
        const char* entry;
        bool isFolder;
        std::optional<qint64> size;
    };
    // A folder has no size. A file's size may be a number, truncated when fractional, or a signed
    // decimal text; "12.5" and empty text give no size.
    for (const SizeCase& c : { SizeCase { R"({"size": 1234})", true, std::nullopt },
             SizeCase { R"({"size": 1234})", false, 1234 }, SizeCase { R"({"size": "+5"})", false, 5 },
             SizeCase { R"({"size": "-5"})", false, -5 }, SizeCase { R"({"size": "12.5"})", false, std::nullopt },
             SizeCase { R"({"size": 12.5})", false, 12 }, SizeCase { R"({"size": ""})", false, std::nullopt } }) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(BoxItemValues::entrySize(c.isFolder, object(c.entry)), c.size);
    }

    // A version without modified_at gives nothing.
    EXPECT_FALSE(BoxItemValues::parseVersionEntry(object(R"({"id": "v1"})")).has_value());
    const std::optional<FileRevision> bare
        = BoxItemValues::parseVersionEntry(object(R"({"id": "v1", "modified_at": "x"})"));
    ASSERT_TRUE(bare.has_value());
    // The modification time is kept as the text Box gave, without parsing.
    EXPECT_EQ(bare->modifiedTime, QStringLiteral("x"));
    EXPECT_FALSE(bare->size.has_value());
    EXPECT_FALSE(bare->originalFilename.has_value());

    const std::optional<FileMetadata> folder = BoxItemValues::metadata(object(
        R"({"id": "1", "name": "d", "type": "folder", "modified_at": "2024-05-01T10:53:43-07:00", "size": "5"})"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->mimeType, QStringLiteral("folder"));
    // The -07:00 offset is turned into UTC: 10:53:43 becomes 17:53:43. A folder keeps no size even
    // when one is given.
    EXPECT_EQ(folder->modifiedTime, QDateTime(QDate(2024, 5, 1), QTime(17, 53, 43), Qt::UTC));
    EXPECT_FALSE(folder->size.has_value());
    // A time with fractional seconds is not read, yet the metadata is still returned.
    EXPECT_FALSE(BoxItemValues::metadata(object(R"({"id": "1", "name": "f", "modified_at": "2024-05-01T10:53:43.5Z"})"))
                     ->modifiedTime.has_value());
    // An entry with a numeric id and a name, and nothing else, gives no metadata.
    EXPECT_FALSE(BoxItemValues::metadata(object(R"({"id": 1, "name": "f"})")).has_value());
}

} // namespace
} // namespace tarnwick::test
