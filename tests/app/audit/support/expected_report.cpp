#include "tests/app/audit/support/expected_report.h"

#include "app/audit/audit_collation.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTimeZone>

namespace tarnwick::test {

namespace {

QDateTime utc(int month, int day, int hour)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, 0), QTimeZone::utc());
}

} // namespace

void expectSampleReport(const BackupAuditReport& report, const SampleAccount& account, const QString& docsRoot)
{
    EXPECT_EQ(report.status, BackupAuditReportStatus::completed);
    EXPECT_EQ(report.totalFiles, account.fileCount);
    EXPECT_EQ(report.totalVersions, account.revisionsBeforeCutoff);
    ASSERT_EQ(report.bookmarks.size(), 2);
    EXPECT_EQ(report.bookmarks[0].name, QStringLiteral("Backup"));
    EXPECT_EQ(report.bookmarks[1].name, QStringLiteral("Docs"));

    QSet<QString> seen;
    for (const BackupAuditReportBookmark& bookmark : report.bookmarks) {
        EXPECT_EQ(bookmark.fileCount, bookmark.files.size());
        int versions = 0;
        for (qsizetype index = 0; index < bookmark.files.size(); ++index) {
            const BackupAuditReportFile& file = bookmark.files[index];
            SCOPED_TRACE(file.remoteFileID.toStdString());
            EXPECT_FALSE(seen.contains(file.remoteFileID));
            seen.insert(file.remoteFileID);
            versions += static_cast<int>(file.versions.size());
            const int number = file.remoteFileID.mid(5).toInt();
            const auto mapping = account.mappings.constFind(file.remoteFileID);
            const bool mapped = mapping != account.mappings.constEnd();
            const bool encryptedName = number % 7 == 3;
            if (mapped) {
                EXPECT_EQ(bookmark.name, QStringLiteral("Docs"));
                EXPECT_EQ(file.fileName, QFileInfo(mapping->canonicalPath).fileName());
                EXPECT_EQ(file.fileIdentifier, mapping->canonicalPath);
                EXPECT_EQ(file.relativePath, mapping->canonicalPath.mid(docsRoot.size() + 1));
            } else {
                EXPECT_EQ(bookmark.name, QStringLiteral("Backup"));
                EXPECT_EQ(file.fileName, QStringLiteral("original-%1.txt").arg(number));
                EXPECT_FALSE(file.fileIdentifier);
                EXPECT_FALSE(file.relativePath);
            }
            BackupAuditEncryptionDisplay encryption = BackupAuditEncryptionDisplay::unknown;
            if (encryptedName || (mapped && mapping->isEncrypted))
                encryption = BackupAuditEncryptionDisplay::encrypted;
            else if (mapped)
                encryption = BackupAuditEncryptionDisplay::notEncrypted;
            const QList<BackupAuditReportVersion> expected = {
                { file.remoteFileID + QStringLiteral("-r3"), QStringLiteral("Version 3"), file.remoteFileID,
                    300 + number, utc(5, 1, 10), encryption },
                { file.remoteFileID + QStringLiteral("-r2"), QStringLiteral("Version 2"), file.remoteFileID,
                    std::nullopt, utc(4, 1, 8), encryption },
                { file.remoteFileID + QStringLiteral("-r1"), QStringLiteral("Version 1"), file.remoteFileID,
                    100 + number, utc(3, 1, 10), encryption },
            };
            EXPECT_EQ(file.versions, expected);
            if (index > 0) {
                const auto key = [](const BackupAuditReportFile& f) { return f.relativePath.value_or(f.fileName); };
                EXPECT_FALSE(AuditCollation::standardLess(key(file), key(bookmark.files[index - 1])));
            }
        }
        EXPECT_EQ(bookmark.versionCount, versions);
    }
    EXPECT_EQ(seen.size(), account.fileCount);
}

QJsonObject comparable(const BackupAuditReport& report)
{
    QJsonObject json = report.toJson();
    for (const char* key :
        { "id", "snapshotCutoff", "inventoryCompletedAt", "reportCompletedAt", "disclaimer", "viewed" })
        json.remove(QString::fromLatin1(key));
    return json;
}

} // namespace tarnwick::test
