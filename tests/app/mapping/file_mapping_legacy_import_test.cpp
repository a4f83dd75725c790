#include "app/mapping/file_mapping_database.h"
#include "tests/app/mapping/mapping_fixtures.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {
const QString legacy = QStringLiteral("google_drive_legacy");

}

TEST(FileMappingLegacyImport, ImportsIntoLegacyVaultUnencryptedWithCanonicalPathsThenMovesTheFileAside)
{
    TempEnvironment env;
    const QString home = QDir::homePath();
    const QString file = FileMappingDatabase::legacyMappingsURL();
    writeFile(file, R"({
        "1": {"vaultUID": "box_7", "canonicalPath": "~/Docs/./a.txt", "relativeTo": "~/Docs/", "rootID": "r",
              "driveFileID": "x1", "isFolder": false, "isEncrypted": true, "lastUploadedSize": 3,
              "lastUploadedMTime": 60.25},
        "2": {"canonicalPath": "/srv/b.txt", "relativeTo": "/srv", "rootID": "r", "driveFileID": "x2",
              "isFolder": false, "providerID": "dropbox"}
    })");

    FileMappingDatabase database(false);

    const std::optional<FileMapping> first = database.fetchMapping(
        legacy, home + QStringLiteral("/Docs/a.txt"), home + QStringLiteral("/Docs"), QStringLiteral("r"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isEncrypted);
    EXPECT_EQ(first->providerID, QStringLiteral("google_drive"));
    EXPECT_EQ(first->lastUploadedSize, 3);
    EXPECT_EQ(first->lastUploadedMTime, utc(2001, 1, 1, 0, 1, 0, 250));
    const std::optional<FileMapping> second = database.fetchMapping(legacy, QStringLiteral("/srv/b.txt"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->providerID, QStringLiteral("dropbox"));

    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".migrated")));
}

TEST(FileMappingLegacyImport, TwoEntriesNamingOnePathLeaveOneRow)
{
    TempEnvironment env;
    const QString home = QDir::homePath();
    writeFile(FileMappingDatabase::legacyMappingsURL(),
        (QStringLiteral(
             R"({"a": {"canonicalPath": "~/x", "relativeTo": "/r", "rootID": "1", "driveFileID": "first", "isFolder": false},
             "b": {"canonicalPath": "%1/x", "relativeTo": "/r", "rootID": "1", "driveFileID": "second", "isFolder": false}})")
                .arg(home))
            .toUtf8());
    FileMappingDatabase database(false);
    EXPECT_EQ(database.mappingCount(legacy), 1);
    EXPECT_EQ(database.fetchMapping(legacy, home + QStringLiteral("/x"))->driveFileID, QStringLiteral("second"));
}

TEST(FileMappingLegacyImport, UndecodableEntryIsSkippedAndTheRestImported)
{
    TempEnvironment env;
    const QString file = FileMappingDatabase::legacyMappingsURL();
    writeFile(file, R"({"good": {"canonicalPath": "/g", "driveFileID": "x", "isFolder": false},
                        "bad": {"canonicalPath": "/b", "driveFileID": "y"}})");
    {
        FileMappingDatabase database(false);
        EXPECT_TRUE(database.fetchMapping(legacy, QStringLiteral("/g")));
        EXPECT_FALSE(database.fetchMapping(legacy, QStringLiteral("/b")));
    }
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".migrated")));
    FileMappingDatabase reopened(false);
    EXPECT_EQ(reopened.mappingCount(legacy), 1);
}

TEST(FileMappingLegacyImport, DamagedFileIsMovedAsideAndTheDatabaseStillOpens)
{
    for (const QByteArray& contents : { QByteArray("{ not json"), QByteArray("[1, 2]") }) {
        SCOPED_TRACE(contents.toStdString());
        TempEnvironment env;
        const QString file = FileMappingDatabase::legacyMappingsURL();
        writeFile(file, contents);
        {
            FileMappingDatabase database(false);
            EXPECT_EQ(database.mappingCount(legacy), 0);
        }
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(readFile(file + QStringLiteral(".invalid")), contents) << "the damaged file is kept for the user";
        FileMappingDatabase reopened(false);
        EXPECT_EQ(reopened.mappingCount(legacy), 0);
    }
}
