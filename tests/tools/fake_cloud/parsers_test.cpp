// The fake's parsers of Drive and OAuth syntax, case by case.

#include "tools/fake_cloud/byte_range_request.h"
#include "tools/fake_cloud/content_range.h"
#include "tools/fake_cloud/drive_query.h"
#include "tools/fake_cloud/field_mask.h"
#include "tools/fake_cloud/pkce.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarnwick::fakecloud {
namespace {

TEST(DriveQuerySyntax, AcceptsTheDocumentedFormsAndRefusesBadLiterals)
{
    Item item;
    item.name = QStringLiteral("it's a\\b");
    item.mimeType = QStringLiteral("application/vnd.google-apps.folder");
    item.parents = { QStringLiteral("P1") };
    item.propertyBags[QStringLiteral("appProperties")].insert(QStringLiteral("tarnwick_root"), QStringLiteral("1"));
    const DriveQuery::Context context { [](const Item&) { return false; },
        [](const QString& id) { return id == QLatin1String("root") ? QStringLiteral("P1") : id; } };

    struct Case {
        const char* query;
        bool valid;
        bool matches;
    };
    const Case cases[] = {
        { "name = 'it\\'s a\\\\b'", true, true },
        { "name = 'it\\'s a\\b'", false, false },
        { "mimeType = 'application/vnd.google-apps.folder' and trashed = false and 'P1' in parents", true, true },
        { "'root' in parents", true, true },
        { "not trashed = true and (name = 'x' or name contains 'it')", true, true },
        { "name != 'it\\'s a\\\\b'", true, false },
        { "appProperties has { key='tarnwick_root' and value='1' }", true, true },
        { "modifiedTime > '2020-01-01T00:00:00'", true, false },
        { "name = 'unterminated", false, false },
        { "trashed = maybe", false, false },
        { "size > 10", false, false },
        { "name = 'a' and", false, false },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.query);
        QString error;
        const std::optional<DriveQuery> query = DriveQuery::parse(QString::fromUtf8(testCase.query), error);
        ASSERT_EQ(query.has_value(), testCase.valid) << error.toStdString();
        if (query) {
            EXPECT_EQ(query->matches(item, context), testCase.matches);
        }
    }
}

TEST(FieldMaskSyntax, SelectsNestedFieldsAndNamesUnknownOnes)
{
    FieldSchema file;
    file.names = { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("appProperties") };
    FieldSchema list;
    list.names = { QStringLiteral("nextPageToken"), QStringLiteral("files") };
    list.nested[QStringLiteral("files")] = &file;

    QString error;
    const std::optional<FieldMask> mask = FieldMask::parse(QStringLiteral("nextPageToken, files(id,name)"), error);
    ASSERT_TRUE(mask);
    EXPECT_TRUE(mask->unknownField(list).isEmpty());
    const QJsonObject filtered = mask->apply({ { QStringLiteral("kind"), QStringLiteral("drive#fileList") },
        { QStringLiteral("nextPageToken"), QStringLiteral("t") },
        { QStringLiteral("files"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("1") },
                { QStringLiteral("name"), QStringLiteral("a") },
                { QStringLiteral("size"), QStringLiteral("3") } } } } });
    EXPECT_EQ(filtered,
        (QJsonObject { { QStringLiteral("nextPageToken"), QStringLiteral("t") },
            { QStringLiteral("files"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("1") },
                    { QStringLiteral("name"), QStringLiteral("a") } } } } }));

    EXPECT_EQ(FieldMask::parse(QStringLiteral("files/id,files(colour)"), error)->unknownField(list),
        QStringLiteral("files/colour"));
    EXPECT_FALSE(FieldMask::parse(QStringLiteral("files(id"), error));
    EXPECT_FALSE(FieldMask::parse(QStringLiteral("id,,name"), error));
    EXPECT_EQ(FieldMask::parse(QStringLiteral("*"), error)->apply({ { QStringLiteral("x"), 1 } }),
        (QJsonObject { { QStringLiteral("x"), 1 } }));
}

TEST(ContentRangeSyntax, ReadsDataRangesAndStatusQueries)
{
    struct Case {
        const char* text;
        bool valid;
        bool statusQuery;
        uint64_t first;
        uint64_t last;
        std::optional<uint64_t> total;
    };
    const Case cases[] = {
        { "bytes 0-262143/1000000", true, false, 0, 262143, 1000000 },
        { "bytes 262144-524287/*", true, false, 262144, 524287, std::nullopt },
        { "bytes */1000000", true, true, 0, 0, 1000000 },
        { "bytes */*", true, true, 0, 0, std::nullopt },
        { "bytes 10-5/100", false, false, 0, 0, std::nullopt },
        { "bytes 0-100/100", false, false, 0, 0, std::nullopt },
        { "bytes=0-1/2", false, false, 0, 0, std::nullopt },
        { "bytes 0-x/2", false, false, 0, 0, std::nullopt },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const std::optional<ContentRange> range = ContentRange::parse(testCase.text);
        ASSERT_EQ(range.has_value(), testCase.valid);
        if (!range)
            continue;
        EXPECT_EQ(range->statusQuery, testCase.statusQuery);
        EXPECT_EQ(range->total, testCase.total);
        if (!range->statusQuery) {
            EXPECT_EQ(range->first, testCase.first);
            EXPECT_EQ(range->last, testCase.last);
        }
    }
}

TEST(RangeHeaderSyntax, ClampsToTheBodyAndIgnoresWhatItCannotServe)
{
    using Kind = ByteRangeRequest::Kind;
    struct Case {
        const char* header;
        uint64_t length;
        Kind kind;
        uint64_t first;
        uint64_t last;
    };
    const Case cases[] = {
        { "bytes=0-99", 1000, Kind::Slice, 0, 99 },
        { "BYTES=5-", 1000, Kind::Slice, 5, 999 },
        { "bytes=-2000", 1000, Kind::Slice, 0, 999 },
        { "bytes=0-18446744073709551615", 1000, Kind::Slice, 0, 999 },
        { "bytes=1000-1000", 1000, Kind::Unsatisfiable, 0, 0 },
        { "bytes=-0", 1000, Kind::Unsatisfiable, 0, 0 },
        { "bytes=0-", 0, Kind::Unsatisfiable, 0, 0 },
        { "bytes=-5", 0, Kind::Unsatisfiable, 0, 0 },
        { "bytes=18446744073709551616-", 1000, Kind::Whole, 0, 0 },
        { "bytes=5-2", 1000, Kind::Whole, 0, 0 },
        { "bytes=0-1,5-6", 1000, Kind::Whole, 0, 0 },
        { "items=0-1", 1000, Kind::Whole, 0, 0 },
        { "bytes=a-b", 1000, Kind::Whole, 0, 0 },
        { "bytes=-", 1000, Kind::Whole, 0, 0 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.header);
        const ByteRangeRequest range = ByteRangeRequest::parse(testCase.header, testCase.length);
        EXPECT_EQ(range.kind, testCase.kind);
        if (range.kind == Kind::Slice) {
            EXPECT_EQ(range.first, testCase.first);
            EXPECT_EQ(range.last, testCase.last);
        }
    }
}

TEST(Pkce, MatchesTheRfc7636ExampleAndRefusesMalformedVerifiers)
{
    const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkce::s256Challenge(verifier), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_TRUE(
        pkce::verify(verifier, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"), QStringLiteral("S256")));
    EXPECT_TRUE(pkce::verify(verifier, verifier, QStringLiteral("plain")));
    EXPECT_FALSE(pkce::verify(
        QStringLiteral("too-short"), pkce::s256Challenge(QStringLiteral("too-short")), QStringLiteral("S256")));
    EXPECT_FALSE(pkce::verify(verifier + u'!', pkce::s256Challenge(verifier + u'!'), QStringLiteral("S256")));
    EXPECT_FALSE(
        pkce::verify(verifier, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"), QStringLiteral("S512")));
}

} // namespace
} // namespace tarnwick::fakecloud
