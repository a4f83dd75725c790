#include "helper/audit_report_schedule_evaluator.h"

#include "core/scheduler/audit_report_schedule.h"
#include "tests/core/scheduler/audit_report_schedule_cases.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/helper/helper_test_support.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using helper::AuditDueCheck;
using helper::AuditReportScheduleEvaluator;
using test::utc;
using test::withSetting;
using BC = BackupConstants;

namespace {

const QString enabledKey = QString(BC::auditReportsEnabledKey);
const QString frequencyKey = QString(BC::auditReportsFrequencyKey);
const QString weekdayKey = QString(BC::auditReportsWeekdayKey);
const QString hourKey = QString(BC::auditReportsHourKey);
const QString minuteKey = QString(BC::auditReportsMinuteKey);
const QString lastRunKey = QString(BC::auditReportsLastRunAtKey);
const QString inProgressKey = QString(BC::auditReportsGenerationInProgressKey);
const QStringList progressKeys { QString(BC::auditReportsGenerationPhaseKey),
    QString(BC::auditReportsGenerationRevisionDoneKey), QString(BC::auditReportsGenerationRevisionTotalKey),
    QString(BC::auditReportsGenerationLastProgressAtKey) };

class AuditReportScheduleEvaluatorTest : public test::TempEnvironmentTest {
protected:
    test::ScratchPreferences preferences { env };
    QString jobsFolder() const { return env.container() + QStringLiteral("/BackupAuditReports/in-progress"); }
    void addJob(const QString& folder, const QByteArray& jobJson) const
    {
        test::writeFile(jobsFolder() + u'/' + folder + QStringLiteral("/job.json"), jobJson);
    }
};

} // namespace

TEST_F(AuditReportScheduleEvaluatorTest, ScheduleIsEnabledByTheSwitchAndAnyFrequencyButNone)
{
    struct Case {
        const char* label;
        QVariant enabled;
        QVariant frequency;
        bool expected;
    };
    const std::vector<Case> cases {
        { "switched off", false, QStringLiteral("weekly"), false },
        { "no switch stored", QVariant(), QStringLiteral("weekly"), false },
        { "no frequency", true, QVariant(), false },
        { "frequency none", true, QStringLiteral("none"), false },
        { "weekly", true, QStringLiteral("weekly"), true },
        { "an unknown text still counts", true, QStringLiteral("Weekly"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QVariantMap settings;
        settings = withSetting(settings, enabledKey, c.enabled);
        settings = withSetting(settings, frequencyKey, c.frequency);
        EXPECT_EQ(helper::isAuditScheduleEnabled(preferences(settings)), c.expected);
    }
}

TEST_F(AuditReportScheduleEvaluatorTest, ResumableJobsAndLeftOverProgress)
{
    struct Case {
        const char* label;
        std::vector<std::pair<QString, QByteArray>> jobs;
        bool enabled;
        bool applicationRunning;
        bool inProgressBefore;
        bool expectedResume;
        // The in-progress mark afterwards; nullopt: not stored.
        std::optional<bool> expectedInProgress;
        bool expectProgressKeysRemoved;
    };
    const QByteArray paused = R"({"jobID":"A","phase":"paused","folders":[]})";
    const std::vector<Case> cases {
        { "paused job, application not running", { { "A", paused } }, true, false, false, true, true, false },
        { "paused job, application running", { { "A", paused } }, true, true, false, false, std::nullopt, false },
        { "fetching revisions", { { "A", R"({"phase":"fetchingRevisions"})" } }, true, false, true, true, true, false },
        { "audits switched off", { { "A", paused } }, false, false, true, false, true, false },
        { "an interrupted assembly resumes", { { "A", R"({"phase":"assembling"})" } }, true, false, true, true, true,
            false },
        { "a completed job is not resumable; the mark is cleared even while the application runs",
            { { "A", R"({"phase":"completed"})" } }, true, true, true, false, false, true },
        { "phases are compared exactly", { { "A", R"({"phase":"Paused"})" } }, true, false, true, false, false, true },
        { "hidden folders are not jobs", { { ".A", paused } }, true, false, true, false, false, true },
        { "unreadable job files are skipped",
            { { "A", "{half written" }, { "B", R"({"phase":3})" }, { "C", R"(["paused"])" } }, true, false, true, false,
            false, true },
        { "one good job among bad ones", { { "A", "{half" }, { "B", paused } }, true, false, false, true, true, false },
        { "no jobs, nothing marked", {}, true, false, false, false, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(env.container() + QStringLiteral("/BackupAuditReports")).removeRecursively();
        for (const auto& [folder, json] : c.jobs)
            addJob(folder, json);
        QVariantMap settings { { enabledKey, c.enabled }, { frequencyKey, QStringLiteral("weekly") } };
        if (c.inProgressBefore) {
            settings.insert(inProgressKey, true);
            for (const QString& key : progressKeys)
                settings.insert(key, 1);
        }
        SharedDefaults& defaults = preferences(settings);
        int runningAsked = 0;
        EXPECT_EQ(helper::shouldResumeAuditReport(defaults,
                      [&] {
                          ++runningAsked;
                          return c.applicationRunning;
                      }),
            c.expectedResume);
        EXPECT_EQ(defaults.contains(inProgressKey), c.expectedInProgress.has_value());
        if (c.expectedInProgress) {
            EXPECT_EQ(defaults.boolValue(inProgressKey), *c.expectedInProgress);
        }
        for (const QString& key : progressKeys)
            EXPECT_EQ(defaults.contains(key), c.inProgressBefore && !c.expectProgressKeysRemoved) << key.toStdString();
        EXPECT_LE(runningAsked, 1);
    }
}

TEST_F(AuditReportScheduleEvaluatorTest, WithoutAContainerThereIsNoJobAndALeftOverMarkIsCleared)
{
    addJob(QStringLiteral("A"), R"({"phase":"paused"})");
    SharedDefaults& defaults = preferences({ { enabledKey, true }, { inProgressKey, true } });
    test::writeFile(env.path(QStringLiteral("blocked")), "file");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("blocked/container"))));
    EXPECT_FALSE(AuditReportScheduleEvaluator::inProgressDirectory().has_value());
    EXPECT_FALSE(helper::shouldResumeAuditReport(defaults, [] { return false; }));
    EXPECT_FALSE(defaults.boolValue(inProgressKey));
}

TEST_F(AuditReportScheduleEvaluatorTest, CatchUpOfASlotMissedByFifteenMinutesOrMoreIsLogged)
{
    const QDateTime slot = utc(2026, 1, 19, 2, 0);
    struct Case {
        const char* label;
        bool scheduleDue;
        bool catchUp;
        QDateTime now;
        bool expectLine;
    };
    const std::vector<Case> cases {
        { "missed, caught up", true, true, slot.addSecs(900), true },
        { "on time", true, true, slot.addSecs(899), false },
        { "missed without catch-up", true, false, slot.addDays(2), false },
        { "not due", false, true, slot.addDays(2), false },
    };
    SharedDefaults& defaults = preferences({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const AuditDueCheck schedule { [&c](const QDateTime&, const SharedDefaults&, bool, const QTimeZone&) {
                                          return c.scheduleDue;
                                      },
            [&slot](const QDateTime&, const SharedDefaults&, const QTimeZone&) { return std::optional(slot); } };
        test::HelperLogCapture log;
        EXPECT_EQ(
            AuditReportScheduleEvaluator::isDue(c.now, defaults, c.catchUp, QTimeZone::utc(), schedule), c.scheduleDue);
        EXPECT_EQ(log.text().contains(QStringLiteral(
                      "[Helper] Missed audit at 2026-01-19 02:00:00 +0000. Catch Up enabled -> Running.\n")),
            c.expectLine);
    }
}

// The application's audit schedule answers these; the helper's must answer the same. January 2026: Mondays are the
// 5th, 12th, 19th and 26th.
TEST_F(AuditReportScheduleEvaluatorTest, AuditScheduleTable)
{
    const QVariantMap weekly { { enabledKey, true }, { frequencyKey, QStringLiteral("weekly") }, { weekdayKey, 2 },
        { hourKey, 2 }, { minuteKey, 0 }, { SchedulerPreferenceKeys::mode, QStringLiteral("Daily") } };
    const QVariantMap servedLastWeek = withSetting(weekly, lastRunKey, utc(2026, 1, 12, 2, 0, 30));
    const QVariantMap missedTwoWeeks = withSetting(weekly, lastRunKey, utc(2026, 1, 5, 2, 0));
    const QVariantMap biweekly = withSetting(weekly, frequencyKey, QStringLiteral("biweekly"));
    struct Case {
        const char* label;
        QVariantMap settings;
        QDateTime now;
        bool catchUp;
        bool expectedDue;
    };
    const std::vector<Case> cases {
        { "the Monday slot ahead, last week's served", servedLastWeek, utc(2026, 1, 19, 1, 59), true, false },
        { "at the Monday slot", servedLastWeek, utc(2026, 1, 19, 2, 0, 30), false, true },
        { "missed slot on the weekday, catch-up", missedTwoWeeks, utc(2026, 1, 19, 1, 0), true, true },
        { "missed slot on the weekday waits for its slot", missedTwoWeeks, utc(2026, 1, 19, 1, 0), false, false },
        { "missed on Monday, Wednesday with catch-up", missedTwoWeeks, utc(2026, 1, 21, 10, 0), true, true },
        { "missed on Monday, Wednesday without catch-up", missedTwoWeeks, utc(2026, 1, 21, 10, 0), false, true },
        { "exactly fifteen minutes after the slot", servedLastWeek, utc(2026, 1, 19, 2, 15), false, false },
        { "no weekday stored is Sunday", withSetting(weekly, weekdayKey, QVariant()), utc(2026, 1, 18, 2, 5), false,
            true },
        { "no hour and minute stored is 02:00",
            withSetting(withSetting(weekly, hourKey, QVariant()), minuteKey, QVariant()), utc(2026, 1, 19, 2, 1), false,
            true },
        { "last run stored as a number counts as none", withSetting(weekly, lastRunKey, 790171200.0),
            utc(2026, 1, 21, 10, 0), false, true },
        { "a frequency with a capital letter is never due", withSetting(weekly, frequencyKey, QStringLiteral("Weekly")),
            utc(2026, 1, 21, 10, 0), true, false },
        { "a job in progress", withSetting(weekly, inProgressKey, true), utc(2026, 1, 21, 10, 0), true, false },
        { "backups on demand", withSetting(weekly, SchedulerPreferenceKeys::mode, QStringLiteral("On-Demand")),
            utc(2026, 1, 21, 10, 0), true, false },
        { "switched off", withSetting(weekly, enabledKey, false), utc(2026, 1, 21, 10, 0), true, false },
        { "a weekday that is no weekday", withSetting(weekly, weekdayKey, 8), utc(2026, 1, 21, 10, 0), true, false },
        { "biweekly: a week after the last run", withSetting(biweekly, lastRunKey, utc(2026, 1, 12, 2, 10)),
            utc(2026, 1, 19, 2, 1), false, false },
        { "biweekly: two weeks after the last run", withSetting(biweekly, lastRunKey, utc(2026, 1, 5, 2, 0)),
            utc(2026, 1, 19, 2, 1), false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AuditReportScheduleEvaluator::isDue(c.now, preferences(c.settings), c.catchUp, QTimeZone::utc()),
            c.expectedDue);
    }
}

TEST_F(AuditReportScheduleEvaluatorTest, AnswersAsTheApplicationsAuditScheduleDoes)
{
    for (const test::audit_schedule::DueCase& c : test::audit_schedule::dueCases()) {
        SCOPED_TRACE(c.label);
        const QTimeZone zone { QByteArray(c.zone) };
        SharedDefaults& defaults = preferences(c.settings);
        const bool helperAnswer = AuditReportScheduleEvaluator::isDue(c.now, defaults, c.catchUp, zone);
        EXPECT_EQ(helperAnswer, AuditReportSchedule::isDue(c.now, defaults, c.catchUp, zone));
        EXPECT_EQ(helperAnswer, c.expectedDue);
    }
}
