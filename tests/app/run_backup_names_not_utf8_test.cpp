// tarnwick --run-backup on each provider, headless and in a running window, over a folder holding a file and a folder
// whose names are Latin-1 bytes, not UTF-8, beside a file whose name is what decoding the first lossily gives. The
// cloud stores only UTF-8 names: the two are reported on every run under their escaped bytes, and nothing is read or
// sent under the lossy name.

#include "run_backup_on_each_provider.h"

#include "tests/support/raw_named_files.h"
#include "tests/support/remote_tree_listing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>

using namespace tarnwick;

namespace {

using test::CloudProvider;

class RunBackupOverNamesThatAreNotUtf8 : public test::RunBackupOnEachProvider {
protected:
    void SetUp() override
    {
        RunBackupOnEachProvider::SetUp();
        if (IsSkipped())
            return;
        folder = folderWith(QStringLiteral("Notes"),
            { { QStringLiteral("letter.txt"), 120 }, { QStringLiteral("caf\uFFFD-latin1.txt"), 30 } });
        rawNamed.write(folder, "caf\xe9-latin1.txt", QByteArray(9, 'l'));
        rawNamed.write(folder, "\xe9t\xe9/inside.txt", QByteArray(5, 'i'));
    }

    // The newest report's failures, sorted.
    QStringList reportedFailures() const
    {
        QStringList failures;
        for (const QJsonValue& failure : reports().first().toObject().value(QStringLiteral("failedFiles")).toArray())
            failures << failure.toString();
        failures.sort();
        return failures;
    }

    // The two failures as a report lists them, each name preceded by `prefix`.
    static QStringList failuresNamedAfter(const QString& prefix)
    {
        const QString rename
            = QStringLiteral(" name is not valid UTF-8, so it cannot be stored in the cloud; rename it to back it up");
        return { prefix + QStringLiteral("\\xE9t\\xE9: the folder") + rename,
            prefix + QStringLiteral("caf\\xE9-latin1.txt: the file") + rename };
    }

    // The backup root's tree as "Notes/letter.txt x1" lines. The sizes are left out: Drive encrypts the uploads when
    // the keyring the test programs share holds a key left by an earlier test.
    QStringList remoteListing() const
    {
        QStringList lines = test::remoteTreeListing(backupRoot().value_or(QJsonObject()));
        for (QString& line : lines)
            line.replace(QRegularExpression(QStringLiteral(" \\d+ x(\\d+)$")), QStringLiteral(" x\\1"));
        return lines;
    }

    const QStringList expectedTree { QStringLiteral("Notes/"), QStringLiteral("Notes/caf\uFFFD-latin1.txt x1"),
        QStringLiteral("Notes/letter.txt x1") };
    QString folder;
    test::RawNamedFiles rawNamed;
};

TEST_P(RunBackupOverNamesThatAreNotUtf8, EveryRunReportsThemWhileTheirSiblingsGoUpOnce)
{
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const int uploadsBefore = uploadRequests();
        const QJsonObject report = runBackupWithFailures();
        EXPECT_EQ(counts(report), run == 1 ? std::make_tuple(2, 0, 2) : std::make_tuple(0, 2, 2));
        // The headless report names each failed entry by its path.
        EXPECT_EQ(reportedFailures(), failuresNamedAfter(folder + u'/'));
        EXPECT_EQ(remoteListing(), expectedTree) << remoteListing().join(u'\n').toStdString();
        EXPECT_EQ(uploadRequests() - uploadsBefore, run == 1 ? 2 : 0);
    }
}

// A backup forwarded to the running window goes through the window's own analysis and upload.
TEST_P(RunBackupOverNamesThatAreNotUtf8, TheWindowReportsThemAlike)
{
    startProgram(QStringLiteral(TARNWICK_BINARY), {});
    // The backup screen's view model registers with the application once the window has built it.
    ASSERT_TRUE(waitForLog(QStringLiteral("Tarnwick.log"), QStringLiteral("[FileMappingStore] Initialized"), 30000));
    QTest::qWait(3000);

    const auto [status, output] = runBackup(30000);
    EXPECT_EQ(status, 0) << output.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !reports().isEmpty(); }, 60000))
        << log(QStringLiteral("Tarnwick.log")).toStdString();
    EXPECT_EQ(counts(reports().first().toObject()), std::make_tuple(2, 0, 2));
    // The window's report names each failed entry by its name alone.
    EXPECT_EQ(reportedFailures(), failuresNamedAfter(QString()));
    EXPECT_EQ(remoteListing(), expectedTree) << remoteListing().join(u'\n').toStdString();
    EXPECT_EQ(uploadRequests(), 2);
}

INSTANTIATE_TEST_SUITE_P(RunBackupProgram, RunBackupOverNamesThatAreNotUtf8,
    ::testing::Values(test::googleDriveProvider, test::dropboxProvider, test::boxProvider),
    [](const ::testing::TestParamInfo<CloudProvider>& provider) { return std::string(provider.param.name); });

} // namespace
