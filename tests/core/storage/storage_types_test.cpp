#include "core/decoding_error.h"
#include "core/storage/file_metadata.h"
#include "core/storage/provider_child_lookup.h"
#include "core/storage/provider_item.h"
#include "core/storage/provider_name_rule.h"
#include "core/storage/storage_error.h"
#include "core/storage/storage_provider_capabilities.h"
#include "core/storage/storage_provider_identifier.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unordered_map>

using namespace tarnwick;

namespace {

QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(StorageProviderIdentifier, OnlyTheExactRawValuesNameAProvider)
{
    EXPECT_EQ(StorageProviderIdentifier::fromRawValue(QStringLiteral("google_drive")),
        StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(StorageProviderIdentifier::fromRawValue(QStringLiteral("box")), StorageProviderIdentifier::box);
    for (const char* text : { "Google_drive", "googleDrive", "", "dropbox " }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(StorageProviderIdentifier::fromRawValue(QString::fromUtf8(text)).has_value());
    }
}

TEST(StorageProviderIdentifier, ListsTheThreeProvidersInSettingsOrderWithTheirNames)
{
    const QList<StorageProviderIdentifier> all = StorageProviderIdentifier::allCases();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].displayName(), QStringLiteral("Google Drive"));
    EXPECT_EQ(all[1].displayName(), QStringLiteral("Dropbox"));
    EXPECT_EQ(all[2].displayName(), QStringLiteral("Box"));
    EXPECT_EQ(all[2].rawValue(), QStringLiteral("box"));
}

TEST(StorageProviderIdentifier, JsonIsTheRawValueAndAnUnknownNameFails)
{
    EXPECT_EQ(
        StorageProviderIdentifier(StorageProviderIdentifier::dropbox).toJson(), QJsonValue(QStringLiteral("dropbox")));
    EXPECT_EQ(StorageProviderIdentifier::fromJson(QJsonValue(QStringLiteral("google_drive"))),
        StorageProviderIdentifier::googleDrive);
    EXPECT_THROW(StorageProviderIdentifier::fromJson(QJsonValue(QStringLiteral("onedrive"))), DecodingError);
    EXPECT_THROW(StorageProviderIdentifier::fromJson(QJsonValue(1)), DecodingError);
}

TEST(StorageProviderIdentifier, ServesAsAHashKey)
{
    std::unordered_map<StorageProviderIdentifier, int> drivers { { StorageProviderIdentifier::box, 3 } };
    QHash<StorageProviderIdentifier, int> registry { { StorageProviderIdentifier::dropbox, 2 } };
    EXPECT_EQ(drivers.at(StorageProviderIdentifier::box), 3);
    EXPECT_EQ(registry.value(StorageProviderIdentifier::dropbox), 2);
    EXPECT_FALSE(registry.contains(StorageProviderIdentifier::box));
}

TEST(StorageProviderCapabilities, AnAbsentLimitDiffersFromAZeroLimit)
{
    const StorageProviderCapabilities unlimited { true, true, true, std::nullopt };
    StorageProviderCapabilities zero = unlimited;
    zero.maxFileSize = 0;
    EXPECT_NE(unlimited, zero);
    EXPECT_EQ(unlimited, (StorageProviderCapabilities { true, true, true, std::nullopt }));
}

TEST(StorageError, DescribesItselfWithTheUserTexts)
{
    EXPECT_EQ(StorageError::notFound().description(), QStringLiteral("Item not found."));
    EXPECT_EQ(StorageError::forbidden().description(), QStringLiteral("Access forbidden."));
    EXPECT_EQ(StorageError::cancelled().description(), QStringLiteral("Cancelled."));
    const auto transport
        = std::make_exception_ptr(Error(QStringLiteral("Net"), 7, QStringLiteral("The host went away.")));
    const StorageError network = StorageError::network(transport);
    EXPECT_EQ(network.description(), QStringLiteral("The host went away."));
    EXPECT_EQ(network.errorCase(), StorageError::Case::network);
    EXPECT_EQ(network.underlying(), transport);
}

TEST(ProviderItem, SizeIsOptionalButTheFolderFlagIsRequired)
{
    const ProviderItem item = ProviderItem::fromJson(json(R"({"id":"1","name":"a","isFolder":false,"extra":2})"));
    EXPECT_FALSE(item.size.has_value());
    EXPECT_FALSE(item.toJson().contains(QStringLiteral("size")));
    EXPECT_EQ(ProviderItem::fromJson(item.toJson()), item);

    const ProviderItem sized = ProviderItem::fromJson(json(R"({"id":"1","name":"a","isFolder":false,"size":12})"));
    EXPECT_EQ(sized.size, 12);

    for (const char* bad : { R"({"id":"1","name":"a"})", R"({"id":"1","name":"a","isFolder":"no"})",
             R"({"id":1,"name":"a","isFolder":true})", R"({"id":"1","name":null,"isFolder":true})" }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ProviderItem::fromJson(json(bad)), DecodingError);
    }
}

TEST(FileMetadata, NullOptionalsDecodeAsAbsentAndRoundTrip)
{
    const FileMetadata metadata
        = FileMetadata::fromJson(json(R"({"id":"9","name":"n","size":null,"isFolder":true,"mimeType":null})"));
    EXPECT_FALSE(metadata.size.has_value());
    EXPECT_FALSE(metadata.mimeType.has_value());
    EXPECT_FALSE(metadata.modifiedTime.has_value());

    const FileMetadata full { QStringLiteral("9"), QStringLiteral("n"), 5,
        QDateTime(QDate(2025, 6, 1), QTime(8, 0, 0, 250), Qt::UTC), false, QStringLiteral("text/plain") };
    EXPECT_EQ(FileMetadata::fromJson(full.toJson()), full);
    EXPECT_THROW(FileMetadata::fromJson(json(R"({"id":"9","name":"n"})")), DecodingError);
}

TEST(ProviderChildLookup, PicksTheFirstItemOfTheRightKind)
{
    const QList<ProviderItem> listing { { QStringLiteral("1"), QStringLiteral("Same"), true, std::nullopt },
        { QStringLiteral("2"), QStringLiteral("Same"), false, 4 },
        { QStringLiteral("3"), QStringLiteral("Same"), false, 5 } };
    EXPECT_EQ(ProviderChildLookup::findFolderID(QStringLiteral("Same"), listing), QStringLiteral("1"));
    EXPECT_EQ(ProviderChildLookup::findFileID(QStringLiteral("Same"), listing), QStringLiteral("2"));
    EXPECT_FALSE(ProviderChildLookup::findFileID(QStringLiteral("same"), listing).has_value());
    EXPECT_FALSE(ProviderChildLookup::findFileID(QStringLiteral("Same "), listing).has_value());
    EXPECT_FALSE(ProviderChildLookup::findFolderID(QStringLiteral("Same"), {}).has_value());
}

TEST(ProviderChildLookup, ADecomposedAccentMatchesThePrecomposedName)
{
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const QString precomposed = QStringLiteral("Caf\u00e9");
    const QList<ProviderItem> listing { { QStringLiteral("7"), decomposed, false, std::nullopt } };
    EXPECT_EQ(ProviderChildLookup::findFileID(precomposed, listing), QStringLiteral("7"));
}

TEST(ProviderNameRule, DropboxAndBoxTakeNamesThatDifferOnlyInCaseForOne)
{
    struct Case {
        const char* a;
        const char* b;
        bool sameOnDrive;
        bool sameOnDropboxAndBox;
    };
    const std::vector<Case> cases {
        { "README", "readme", false, true },
        { "\u00c9t\u00e9", "\u00e9T\u00c9", false, true },
        { "Cafe\u0301", "CAF\u00c9", false, true }, // decomposed against precomposed, and case
        { "Caf\u00e9", "Cafe\u0301", true, true },
        { "a.txt", "a.txt ", false, false },
        { "notes", "notes2", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(ProviderNameRule::sameName(StorageProviderIdentifier::googleDrive, a, b), c.sameOnDrive);
        for (const StorageProviderIdentifier provider :
            { StorageProviderIdentifier::dropbox, StorageProviderIdentifier::box }) {
            EXPECT_EQ(ProviderNameRule::sameName(provider, a, b), c.sameOnDropboxAndBox);
            EXPECT_EQ(ProviderNameRule::key(provider, a) == ProviderNameRule::key(provider, b), c.sameOnDropboxAndBox);
        }
    }
    const QList<ProviderItem> listing { { QStringLiteral("1"), QStringLiteral("Photos"), true, std::nullopt },
        { QStringLiteral("2"), QStringLiteral("README"), false, 4 } };
    EXPECT_EQ(ProviderChildLookup::findFolderID(QStringLiteral("photos"), listing, StorageProviderIdentifier::box),
        QStringLiteral("1"));
    EXPECT_EQ(ProviderChildLookup::findFileID(QStringLiteral("readme"), listing, StorageProviderIdentifier::dropbox),
        QStringLiteral("2"));
    EXPECT_FALSE(ProviderChildLookup::findFileID(QStringLiteral("readme"), listing).has_value());
}

TEST(FileMetadata, AModificationTimeNoDateCanHoldReadsAsAbsent)
{
    for (const char* document : { R"({"id":"9","name":"n","isFolder":false,"modifiedTime":4.0e11})",
             R"({"id":"9","name":"n","isFolder":false,"modifiedTime":-1.0e12})",
             R"({"id":"9","name":"n","isFolder":false,"modifiedTime":1.0e300})",
             R"({"id":"9","name":"n","isFolder":false,"modifiedTime":-1.0e300})" }) {
        SCOPED_TRACE(document);
        const FileMetadata metadata = FileMetadata::fromJson(json(document));
        EXPECT_FALSE(metadata.modifiedTime.has_value());
    }
    const FileMetadata nearLimit
        = FileMetadata::fromJson(json(R"({"id":"9","name":"n","isFolder":false,"modifiedTime":2.5e11})"));
    ASSERT_TRUE(nearLimit.modifiedTime.has_value());
    EXPECT_EQ(nearLimit.modifiedTime->date().year(), 9923);
}
