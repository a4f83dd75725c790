#include "core/decoding_error.h"
#include "core/reports/backup_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

BackupReport sampleReport()
{
    return BackupReport(QUuid::fromString(QStringLiteral("6f1c2a90-1b2c-4d3e-8f40-5a6b7c8d9e0f")),
        QDateTime(QDate(2026, 1, 15), QTime(12, 0, 0, 500), Qt::UTC), true, 3, 5, 1, { QStringLiteral("/a/b.txt") },
        { QStringLiteral("/a") }, QStringLiteral("Manual Backup"), false, ReportKind::backup, std::nullopt,
        std::nullopt);
}

QJsonObject sampleJson()
{
    return sampleReport().toJson();
}

} // namespace

TEST(ReportKind, AcceptsExactlyTheFourStoredTexts)
{
    EXPECT_EQ(ReportKind::fromStoredText(QStringLiteral("export")), ReportKind::exportToDrive);
    EXPECT_EQ(ReportKind::fromStoredText(QStringLiteral("deletion")), ReportKind::deletion);
    EXPECT_EQ(ReportKind(ReportKind::exportToDrive).storedText(), QStringLiteral("export"));
    for (const char* text : { "Backup", "RESTORE", "exportToDrive", "" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReportKind::fromStoredText(QString::fromUtf8(text)).has_value());
    }
}

TEST(BackupReport, EncodesTheStoredForm)
{
    const QJsonObject json = sampleJson();
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), QStringLiteral("6F1C2A90-1B2C-4D3E-8F40-5A6B7C8D9E0F"));
    // 2026-01-15 12:00:00.5 UTC in seconds since 2001-01-01.
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("createdAt")).toDouble(), 790171200.5);
    EXPECT_EQ(json.value(QStringLiteral("uploadedFileCount")).toInteger(), 3);
    EXPECT_EQ(json.value(QStringLiteral("unchangedFileCount")).toInteger(), 5);
    EXPECT_EQ(json.value(QStringLiteral("kind")).toString(), QStringLiteral("backup"));
    EXPECT_FALSE(json.contains(QStringLiteral("exportTargetURL")));
    EXPECT_FALSE(json.contains(QStringLiteral("vaultUID")));
    EXPECT_EQ(BackupReport::fromJson(json), sampleReport());

    // The account a run backed up to goes along when it is known.
    BackupReport ofAccount = sampleReport();
    ofAccount.setVaultUID(QStringLiteral("dropbox_ada"));
    EXPECT_EQ(ofAccount.toJson().value(QStringLiteral("vaultUID")).toString(), QStringLiteral("dropbox_ada"));
    EXPECT_EQ(BackupReport::fromJson(ofAccount.toJson()), ofAccount);
    EXPECT_NE(ofAccount, sampleReport());
}

TEST(BackupReport, WithoutNotesAndKindTheKeysAreLeftOut)
{
    const BackupReport bare(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), false, 0, 0, 0, {}, {}, std::nullopt,
        false, std::nullopt, std::nullopt, std::nullopt);
    const QJsonObject json = bare.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("notes")));
    EXPECT_FALSE(json.contains(QStringLiteral("kind")));
    EXPECT_EQ(BackupReport::fromJson(json).id(), bare.id());
    EXPECT_EQ(BackupReport::fromJson(json).notes(), std::nullopt);
}

TEST(BackupReport, AnOldEntryWithoutCountOfUnchangedAndKindStillReads)
{
    QJsonObject json = sampleJson();
    json.remove(QStringLiteral("unchangedFileCount"));
    json.remove(QStringLiteral("kind"));
    json.insert(QStringLiteral("id"), json.value(QStringLiteral("id")).toString().toLower());
    const BackupReport report = BackupReport::fromJson(json);
    EXPECT_EQ(report.unchangedFileCount(), 0);
    EXPECT_FALSE(report.kind().has_value());
    EXPECT_EQ(report.id(), sampleReport().id());
}

TEST(BackupReport, EntriesThatFailToDecode)
{
    struct Case {
        const char* label;
        std::function<void(QJsonObject&)> damage;
    };
    const std::vector<Case> cases {
        { "no viewed", [](QJsonObject& j) { j.remove(QStringLiteral("viewed")); } },
        { "null viewed", [](QJsonObject& j) { j.insert(QStringLiteral("viewed"), QJsonValue::Null); } },
        { "no failedFiles", [](QJsonObject& j) { j.remove(QStringLiteral("failedFiles")); } },
        { "no includedFolders", [](QJsonObject& j) { j.remove(QStringLiteral("includedFolders")); } },
        { "kind with a capital", [](QJsonObject& j) { j.insert(QStringLiteral("kind"), QStringLiteral("Backup")); } },
        { "unknown kind", [](QJsonObject& j) { j.insert(QStringLiteral("kind"), QStringLiteral("sync")); } },
        { "count as text", [](QJsonObject& j) { j.insert(QStringLiteral("uploadedFileCount"), QStringLiteral("3")); } },
        { "fractional count", [](QJsonObject& j) { j.insert(QStringLiteral("failedFileCount"), 1.5); } },
        { "unchanged of the wrong type",
            [](QJsonObject& j) { j.insert(QStringLiteral("unchangedFileCount"), QStringLiteral("x")); } },
        { "id that is no UUID", [](QJsonObject& j) { j.insert(QStringLiteral("id"), QStringLiteral("abc")); } },
        { "date as text", [](QJsonObject& j) { j.insert(QStringLiteral("createdAt"), QStringLiteral("2026-01-01")); } },
        { "date past the year 9999", [](QJsonObject& j) { j.insert(QStringLiteral("createdAt"), 4.0e11); } },
        { "date no integer holds", [](QJsonObject& j) { j.insert(QStringLiteral("createdAt"), 1.0e300); } },
        { "failed file that is no text",
            [](QJsonObject& j) { j.insert(QStringLiteral("failedFiles"), QJsonArray { 1 }); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QJsonObject json = sampleJson();
        c.damage(json);
        EXPECT_THROW(BackupReport::fromJson(json), DecodingError);
    }
}

TEST(BackupReport, ViewedTakesPartInEqualityAndHashing)
{
    BackupReport seen = sampleReport();
    seen.setViewed(true);
    EXPECT_NE(seen, sampleReport());
    EXPECT_EQ(QSet<BackupReport>({ seen, sampleReport(), sampleReport() }).size(), 2);
}
