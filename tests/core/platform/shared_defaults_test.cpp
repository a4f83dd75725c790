#include "core/platform/shared_defaults.h"

#include "core/platform/notification_center.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QFile>

#include <limits>

using namespace tarnwick;
using tarnwick::test::TempEnvironmentTest;

namespace {

class SharedDefaultsTest : public TempEnvironmentTest {
protected:
    QString file() const { return env.path(QStringLiteral("prefs/preferences.json")); }
};

} // namespace

TEST_F(SharedDefaultsTest, ValuesKeepTheirTypeAcrossAFreshRead)
{
    const QDateTime when(QDate(2026, 3, 29), QTime(1, 30, 15, 250), Qt::UTC);
    const qint64 big = Q_INT64_C(9007199254740993); // not representable as a double
    {
        SharedDefaults defaults(file());
        defaults.setValue(QStringLiteral("bookmark:google_drive_123:/home/a b/x"), QByteArray("\x00\x01\xff", 3));
        defaults.setValue(QStringLiteral("app.flag"), true);
        defaults.setValue(QStringLiteral("app.count"), big);
        defaults.setValue(QStringLiteral("app.ratio"), 0.25);
        defaults.setValue(QStringLiteral("app.name"), QStringLiteral("Grüße"));
        defaults.setValue(QStringLiteral("app.list"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        defaults.setValue(QStringLiteral("app.when"), when);
        defaults.setValue(QStringLiteral("app.dict"), QVariantMap { { QStringLiteral("k"), 3 } });
    }
    SharedDefaults reread(file());
    EXPECT_EQ(reread.data(QStringLiteral("bookmark:google_drive_123:/home/a b/x")), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(reread.boolValue(QStringLiteral("app.flag")));
    EXPECT_EQ(reread.integerValue(QStringLiteral("app.count")), big);
    EXPECT_DOUBLE_EQ(reread.doubleValue(QStringLiteral("app.ratio")), 0.25);
    EXPECT_EQ(reread.stringValue(QStringLiteral("app.name")), QStringLiteral("Grüße"));
    EXPECT_EQ(
        reread.stringList(QStringLiteral("app.list")), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(reread.date(QStringLiteral("app.when")), when);
    EXPECT_EQ(reread.dictionary(QStringLiteral("app.dict")).value(QStringLiteral("k")).toLongLong(), 3);
}

TEST_F(SharedDefaultsTest, AbsentAndMismatchedKeysGiveEmptyValues)
{
    SharedDefaults defaults(file());
    defaults.setValue(QStringLiteral("n"), 5);
    EXPECT_FALSE(defaults.contains(QStringLiteral("missing")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("missing")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("missing")), 0);
    EXPECT_TRUE(defaults.stringValue(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(defaults.data(QStringLiteral("n")).isEmpty());
    EXPECT_TRUE(defaults.stringList(QStringLiteral("n")).isEmpty());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("n")));
    defaults.remove(QStringLiteral("n"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("n")));
}

TEST_F(SharedDefaultsTest, IntegerReadsKeepInRangeNumbersAndTreatTheRestAsAbsent)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    constexpr qint64 smallest = std::numeric_limits<qint64>::min();
    struct Case {
        const char* name;
        QVariant stored;
        qint64 expected;
    };
    const std::vector<Case> cases {
        { "whole double", 42.0, 42 },
        { "fraction cut towards zero", -1.9, -1 },
        { "smallest double that fits", -9223372036854775808.0, smallest },
        { "largest double below 2^63", 9223372036854774784.0, Q_INT64_C(9223372036854774784) },
        { "2^63", 9223372036854775808.0, 0 },
        { "below -2^63", -9223372036854777856.0, 0 },
        { "huge", 1e300, 0 },
        { "infinity", std::numeric_limits<double>::infinity(), 0 },
        { "negative infinity", -std::numeric_limits<double>::infinity(), 0 },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 0 },
        { "largest integer as text", QStringLiteral("9223372036854775807"), largest },
        { "smallest integer as text", QStringLiteral("-9223372036854775808"), smallest },
        { "text past the range", QStringLiteral("9223372036854775808"), 0 },
        { "real as text", QStringLiteral("12.7"), 12 },
        { "huge real as text", QStringLiteral("1e30"), 0 },
        { "not a number", QStringLiteral("twelve"), 0 },
        { "integer", QVariant::fromValue(largest), largest },
        { "boolean", true, 1 },
    };
    SharedDefaults defaults(file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setValue(QStringLiteral("n"), c.stored);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("n")), c.expected);
    }
}

namespace {

QStringList capturedWarnings;

void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}

} // namespace

TEST_F(SharedDefaultsTest, AnOutOfRangeIntegerIsLoggedOnce)
{
    SharedDefaults defaults(file());
    defaults.setValue(QStringLiteral("scheduler.hour"), 1e300);
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&captureWarning);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("scheduler.hour")), 0);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("scheduler.hour")), 0);
    qInstallMessageHandler(previous);
    ASSERT_EQ(capturedWarnings.size(), 1) << capturedWarnings.join(u'\n').toStdString();
    EXPECT_TRUE(capturedWarnings.first().startsWith(u"[SharedDefaults]"));
    EXPECT_TRUE(capturedWarnings.first().contains(u"scheduler.hour"));
}

TEST_F(SharedDefaultsTest, SeesAnotherWritersChangeWithoutSynchronize)
{
    SharedDefaults first(file());
    SharedDefaults second(file());
    first.setValue(QStringLiteral("scheduler.mode"), QStringLiteral("Daily"));
    EXPECT_EQ(second.stringValue(QStringLiteral("scheduler.mode")), QStringLiteral("Daily"));
    second.setValue(QStringLiteral("scheduler.mode"), QStringLiteral("Hourly"));
    EXPECT_EQ(first.stringValue(QStringLiteral("scheduler.mode")), QStringLiteral("Hourly"));
}

TEST_F(SharedDefaultsTest, DamagedFileReadsEmptyAndIsReplacedByTheNextWrite)
{
    tarnwick::test::writeFile(file(), "{not json");
    SharedDefaults defaults(file());
    EXPECT_TRUE(defaults.keys().isEmpty());
    defaults.setValue(QStringLiteral("a"), 1);
    SharedDefaults reread(file());
    EXPECT_EQ(reread.integerValue(QStringLiteral("a")), 1);
}

TEST_F(SharedDefaultsTest, AppGroupDomainLivesInTheContainer)
{
    SharedDefaults* group = SharedDefaults::appGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->filePath(), env.container() + QStringLiteral("/preferences.json"));
    EXPECT_TRUE(SharedDefaults::standard().filePath().startsWith(env.home()));
}

TARNWICK_CHILD_PROCESS(writeManyKeys)
{
    SharedDefaults defaults(args.at(0));
    for (int i = 0; i < 60; ++i)
        defaults.setValue(args.at(1) + QString::number(i), i);
    return 0;
}

TEST_F(SharedDefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing)
{
    auto a = tarnwick::test::startChild(QStringLiteral("writeManyKeys"), { file(), QStringLiteral("a.") });
    auto b = tarnwick::test::startChild(QStringLiteral("writeManyKeys"), { file(), QStringLiteral("b.") });
    ASSERT_EQ(tarnwick::test::waitForChild(*a), 0);
    ASSERT_EQ(tarnwick::test::waitForChild(*b), 0);

    SharedDefaults defaults(file());
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(defaults.integerValue(QStringLiteral("a.") + QString::number(i)), i);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("b.") + QString::number(i)), i);
    }
}

TEST_F(SharedDefaultsTest, UpdateSeesTheCurrentValueAndCanKeepChangeOrRemoveIt)
{
    SharedDefaults defaults(file());
    const QString key = QStringLiteral("list");
    const auto append = [](const QString& item) {
        return [item](const QVariant& current) -> std::optional<QVariant> {
            QVariantList list = current.toList();
            list.append(item);
            return list;
        };
    };

    EXPECT_EQ(defaults.update(key, append(QStringLiteral("a"))), QVariant(QVariantList { QStringLiteral("a") }));
    // Another writer's change made meanwhile is what the next update starts from.
    SharedDefaults(file()).setValue(key, QStringList { QStringLiteral("a"), QStringLiteral("other") });
    defaults.update(key, append(QStringLiteral("b")));
    EXPECT_EQ(SharedDefaults(file()).stringList(key),
        (QStringList { QStringLiteral("a"), QStringLiteral("other"), QStringLiteral("b") }));

    const QByteArray before = tarnwick::test::readFile(file());
    EXPECT_EQ(defaults.update(key, [](const QVariant&) { return std::nullopt; }).toList().size(), 3);
    EXPECT_EQ(tarnwick::test::readFile(file()), before) << "no change, no write";

    EXPECT_FALSE(defaults.update(key, [](const QVariant&) { return QVariant(); }).isValid());
    EXPECT_FALSE(SharedDefaults(file()).contains(key));
}

TARNWICK_CHILD_PROCESS(appendToList)
{
    SharedDefaults defaults(args.at(0));
    for (int i = 0; i < 50; ++i) {
        defaults.update(QStringLiteral("list"), [&](const QVariant& current) -> std::optional<QVariant> {
            QVariantList list = current.toList();
            list.append(QString(args.at(1) + QString::number(i)));
            return list;
        });
    }
    return 0;
}

TEST_F(SharedDefaultsTest, TwoProcessesUpdatingOneListLoseNoItem)
{
    auto a = tarnwick::test::startChild(QStringLiteral("appendToList"), { file(), QStringLiteral("a") });
    auto b = tarnwick::test::startChild(QStringLiteral("appendToList"), { file(), QStringLiteral("b") });
    ASSERT_EQ(tarnwick::test::waitForChild(*a), 0);
    ASSERT_EQ(tarnwick::test::waitForChild(*b), 0);

    const QStringList stored = SharedDefaults(file()).stringList(QStringLiteral("list"));
    EXPECT_EQ(stored.size(), 100);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(stored.contains(QStringLiteral("a") + QString::number(i)));
        EXPECT_TRUE(stored.contains(QStringLiteral("b") + QString::number(i)));
    }
}

TEST_F(SharedDefaultsTest, EveryChangeIsAnnouncedInThisProcessAndAnObserverMayReadTheStore)
{
    SharedDefaults defaults(file());
    QStringList seen;
    QObject context;
    NotificationCenter::defaultCenter().observe(
        SharedDefaults::didChangeNotification, &context, [&](const QVariantMap& userInfo) {
            // Reading inside the observer must not wait on the writer's own lock.
            seen.append(userInfo.value(QStringLiteral("file")).toString() + u'='
                + defaults.stringValue(QStringLiteral("debug.godMode")));
        });

    defaults.setValue(QStringLiteral("debug.godMode"), true);
    defaults.remove(QStringLiteral("debug.godMode"));
    defaults.update(QStringLiteral("debug.godMode"), [](const QVariant&) { return std::optional<QVariant>(); });
    defaults.update(QStringLiteral("debug.godMode"), [](const QVariant&) { return std::optional(QVariant(false)); });

    // The update that kept the value changed nothing and is not announced.
    EXPECT_EQ(
        seen, (QStringList { file() + QStringLiteral("=true"), file() + u'=', file() + QStringLiteral("=false") }));
}
