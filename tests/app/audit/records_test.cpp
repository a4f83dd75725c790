#include "app/audit/records/audit_json.h"
#include "app/audit/records/backup_audit_frozen_revision_row.h"
#include "app/audit/records/backup_audit_job_state.h"
#include "app/audit/records/backup_audit_report.h"
#include "app/mapping/file_mapping.h"
#include "core/error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

BackupAuditReport sampleReport()
{
    BackupAuditReport report;
    report.id = QStringLiteral("JOB-1");
    report.snapshotCutoff = utc(2026, 1, 15, 12, 0);
    report.reportCompletedAt = utc(2026, 1, 15, 12, 5);
    report.status = BackupAuditReportStatus::completed;
    report.disclaimer = QStringLiteral("text");
    report.totalBookmarks = 1;
    report.totalFiles = 1;
    report.totalVersions = 1;
    report.bookmarks = { BackupAuditReportBookmark { QStringLiteral("Docs"), 1, 1,
        { BackupAuditReportFile { QStringLiteral("A1"), QStringLiteral("a.txt"), std::nullopt, std::nullopt,
            { BackupAuditReportVersion { QStringLiteral("r7"), QStringLiteral("Version 1"), QStringLiteral("A1"),
                std::nullopt, utc(2025, 3, 1, 2, 0), BackupAuditEncryptionDisplay::unknown } } } } } };
    return report;
}

} // namespace

TEST(AuditRecords, ReportRoundTripsAndLeavesOutAbsentOptionals)
{
    const BackupAuditReport report = sampleReport();
    const QJsonObject json = report.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("inventoryCompletedAt")));
    EXPECT_FALSE(json.contains(QStringLiteral("frequencyLabel")));
    const QJsonObject version
        = json[QStringLiteral("bookmarks")][0][QStringLiteral("files")][0][QStringLiteral("versions")][0].toObject();
    EXPECT_FALSE(version.contains(QStringLiteral("sizeBytes")));
    EXPECT_EQ(version[QStringLiteral("revisionTimestamp")].toString(), QStringLiteral("2025-03-01T02:00:00Z"));
    EXPECT_EQ(BackupAuditReport::fromJson(json), report);
    EXPECT_EQ(report.bookmarks[0].files[0].versions[0].identity(), QStringLiteral("A1-r7"));
}

TEST(AuditRecords, DatesAreWrittenInWholeSecondsAndReadOnlyInThatForm)
{
    BackupAuditReport report = sampleReport();
    report.reportCompletedAt = utc(2026, 1, 15, 12, 5, 7, 800);
    const BackupAuditReport decoded = BackupAuditReport::fromJson(report.toJson());
    EXPECT_EQ(decoded.reportCompletedAt, utc(2026, 1, 15, 12, 5, 7));

    EXPECT_TRUE(AuditJson::parseDate(QStringLiteral("2025-03-01T02:00:00Z")));
    EXPECT_EQ(AuditJson::parseDate(QStringLiteral("2025-03-01T04:00:00+02:00")), utc(2025, 3, 1, 2, 0));
    EXPECT_FALSE(AuditJson::parseDate(QStringLiteral("2025-03-01T02:00:00.500Z")));
    EXPECT_FALSE(AuditJson::parseDate(QStringLiteral("2025-03-01 02:00:00")));
}

TEST(AuditRecords, RecordsThatLackOrMistypeAFieldDoNotDecode)
{
    QJsonObject json = sampleReport().toJson();
    const std::vector<std::pair<const char*, QJsonValue>> damage = {
        { "status", QStringLiteral("unknown") },
        { "viewed", QJsonValue(QJsonValue::Undefined) },
        { "totalFiles", QStringLiteral("1") },
        { "reportCompletedAt", QStringLiteral("2026-01-15T12:05:00.100Z") },
    };
    for (const auto& [key, value] : damage) {
        SCOPED_TRACE(key);
        QJsonObject damaged = json;
        if (value.isUndefined())
            damaged.remove(QString::fromLatin1(key));
        else
            damaged.insert(QString::fromLatin1(key), value);
        EXPECT_THROW(BackupAuditReport::fromJson(damaged), Error);
    }
    QJsonObject nullSize = object(R"({"revisionID":"r","versionLabel":"Version 1","remoteFileID":"A",
        "sizeBytes":null,"revisionTimestamp":"2025-03-01T02:00:00Z","encryption":"encrypted"})");
    EXPECT_EQ(BackupAuditReportVersion::fromJson(nullSize).sizeBytes, std::nullopt);
}

TEST(AuditRecords, EncryptionDisplayFromMappingAndCloudName)
{
    FileMapping encrypted;
    encrypted.isEncrypted = true;
    FileMapping plain;
    struct Case {
        const FileMapping* mapping;
        const char* cloudName;
        BackupAuditEncryptionDisplay expected;
    };
    const std::vector<Case> cases = {
        { &encrypted, "photo.jpg", BackupAuditEncryptionDisplay::encrypted },
        { nullptr, "photo.jpg.enc", BackupAuditEncryptionDisplay::encrypted },
        { &plain, "PHOTO.JPG.ENC", BackupAuditEncryptionDisplay::encrypted },
        { &plain, "photo.jpg", BackupAuditEncryptionDisplay::notEncrypted },
        { nullptr, "photo.jpg", BackupAuditEncryptionDisplay::unknown },
        { &plain, "photo.enc.jpg", BackupAuditEncryptionDisplay::notEncrypted },
        { nullptr, "", BackupAuditEncryptionDisplay::unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cloudName);
        EXPECT_EQ(resolveEncryptionDisplay(c.mapping, QString::fromLatin1(c.cloudName)), c.expected);
    }
    EXPECT_EQ(displayText(BackupAuditEncryptionDisplay::notEncrypted), QStringLiteral("Not encrypted"));
}

TEST(AuditRecords, MinimalJobStateReadsAsLegacyWithDefaults)
{
    const BackupAuditJobState state = BackupAuditJobState::fromJson(object(
        R"({"jobID":"J","snapshotCutoff":"2026-01-15T12:00:00Z","phase":"paused","startedAt":"2026-01-15T12:00:00Z"})"));
    EXPECT_EQ(state.storageVersion, 1);
    EXPECT_EQ(state.discoveredFileCount, 0);
    EXPECT_TRUE(state.pendingFolderIDs.isEmpty());
    EXPECT_FALSE(state.failedFileIDs);
    EXPECT_EQ(state.phase, BackupAuditJobPhase::paused);
}

TEST(AuditRecords, LegacyJobStateFillsZeroCountersFromItsLists)
{
    const char* legacy = R"({"jobID":"J","snapshotCutoff":"2026-01-15T12:00:00Z","phase":"fetchingRevisions",
        "startedAt":"2026-01-15T12:00:00Z","completedFileIDs":["a","b"],"failedFileIDs":["c"],
        "discoveredFiles":[{"remoteFileID":"a","cloudName":"a","bookmarkName":"Backup"},
                           {"remoteFileID":"b","cloudName":"b","bookmarkName":"Backup"},
                           {"remoteFileID":"c","cloudName":"c","bookmarkName":"Backup"}]})";
    BackupAuditJobState state = BackupAuditJobState::fromJson(object(legacy));
    EXPECT_EQ(state.discoveredFileCount, 3);
    EXPECT_EQ(state.completedRevisionFileCount, 2);
    EXPECT_EQ(state.failedFileCount, 1);

    QJsonObject withCount = object(legacy);
    withCount.insert(QStringLiteral("discoveredFileCount"), 7);
    EXPECT_EQ(BackupAuditJobState::fromJson(withCount).discoveredFileCount, 7);

    // The legacy layout writes its lists, an absent failed list not at all.
    state.failedFileIDs.reset();
    const QJsonObject written = state.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("failedFileIDs")));
    EXPECT_EQ(written[QStringLiteral("pendingFileIDs")].toArray().size(), 0);
    EXPECT_EQ(written[QStringLiteral("discoveredFiles")].toArray().size(), 3);
}

TEST(AuditRecords, CurrentJobStateWritesOnlyCountersAndFolderLists)
{
    BackupAuditJobState state = BackupAuditJobState::newJob(QStringLiteral("J"), utc(2026, 1, 15, 12, 0), std::nullopt);
    state.discoveredFiles
        = { BackupAuditDiscoveredFile { QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("B") } };
    state.completedFileIDs = { QStringLiteral("a") };
    state.failedFileIDs = QStringList { QStringLiteral("a") };
    state.completedFolderIDs = { QStringLiteral("root") };
    state.discoveredFileCount = 4;
    const QJsonObject written = state.toJson();
    for (const char* key : { "discoveredFiles", "pendingFileIDs", "completedFileIDs", "failedFileIDs" })
        EXPECT_FALSE(written.contains(QString::fromLatin1(key))) << key;
    const BackupAuditJobState read = BackupAuditJobState::fromJson(written);
    EXPECT_EQ(read.discoveredFileCount, 4);
    EXPECT_EQ(read.completedFolderIDs, QStringList { QStringLiteral("root") });
    EXPECT_TRUE(read.discoveredFiles.isEmpty());
    EXPECT_FALSE(read.failedFileIDs);
}

TEST(AuditRecords, PhasesAreExactTexts)
{
    QJsonObject json = object(
        R"({"jobID":"J","snapshotCutoff":"2026-01-15T12:00:00Z","phase":"Paused","startedAt":"2026-01-15T12:00:00Z"})");
    EXPECT_THROW(BackupAuditJobState::fromJson(json), Error);
}

TEST(AuditRecords, FrozenRowWithoutOptionalsRoundTrips)
{
    const BackupAuditFrozenRevisionRow row { QStringLiteral("A"), QStringLiteral("a.txt"), QStringLiteral("a.txt"),
        std::nullopt, QStringLiteral("Backup"), QStringLiteral("r1"), QStringLiteral("Version 1"), std::nullopt,
        utc(2025, 3, 1, 2, 0), BackupAuditEncryptionDisplay::unknown };
    const QJsonObject json = row.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("fileIdentifier")));
    EXPECT_FALSE(json.contains(QStringLiteral("sizeBytes")));
    EXPECT_EQ(BackupAuditFrozenRevisionRow::fromJson(json), row);
}
