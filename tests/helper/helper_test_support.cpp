#include "tests/helper/helper_test_support.h"

#include "app/services/app_properties.h"
#include "core/platform/application_instance.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "helper/app_logger.h"

#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <mutex>

#include <unistd.h>

namespace tarnwick::test {

namespace {

// The helper's shared log writer picks its file when it is first used. It must be the whole run's container, not
// that of one test, which is gone after the test.
class SharedHelperLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { helper::AppLogger::shared(); }
};

[[maybe_unused]] ::testing::Environment* const sharedHelperLog
    = ::testing::AddGlobalTestEnvironment(new SharedHelperLogEnvironment);

} // namespace

QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

QVariantMap withSetting(QVariantMap settings, const QString& key, const QVariant& value)
{
    if (value.isValid())
        settings.insert(key, value);
    else
        settings.remove(key);
    return settings;
}

ScratchPreferences::ScratchPreferences(const TempEnvironment& env)
    : m_env(env)
{
}

ScratchPreferences::~ScratchPreferences() = default;

SharedDefaults& ScratchPreferences::operator()(const QVariantMap& values)
{
    m_defaults = std::make_unique<SharedDefaults>(m_env.path(QStringLiteral("prefs-%1.json").arg(++m_files)));
    m_defaults->apply(values);
    return *m_defaults;
}

PostCounter::PostCounter(const QString& name)
{
    CrossProcessNotifier::shared().observe(name, &m_context, [this] { ++m_count; });
}

void useOwnMainAppIdentifier()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AppProperties::setOverrideForTesting(
            QString::fromLatin1(AppProperties::mainAppBundleIdentifierKey), ownMainAppIdentifier());
    });
}

QString ownMainAppIdentifier()
{
    return QStringLiteral("com.quorvane.Tarnwick.test%1").arg(::getpid());
}

QString usePrivateRuntimeFolder(TempEnvironment& env)
{
    const QString runtime = env.path(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return runtime;
}

HelperLogCapture::HelperLogCapture()
{
    helper::AppLogger::shared().waitUntilWritten();
    m_start = QFileInfo(helper::AppLogger::shared().fileURL()).size();
}

QString HelperLogCapture::text() const
{
    helper::AppLogger::shared().waitUntilWritten();
    QFile file(helper::AppLogger::shared().fileURL());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
        return QString();
    return QString::fromUtf8(file.readAll());
}

RunningApplication::RunningApplication()
{
    const QString path = ApplicationInstance::socketPath();
    QLocalServer::removeServer(path);
    m_server.listen(path);
}

StubApplication::StubApplication(QString directory)
    : m_directory(std::move(directory))
{
    QDir().mkpath(m_directory);
    const QByteArray script = R"(#!/bin/sh
dir=$(dirname "$0")
record="$dir/launch-$(date +%s%N)-$$"
{
    for argument in "$@"; do printf 'arg:%s\n' "$argument"; done
    env | sed 's/^/env:/'
} > "$record.tmp"
cp "$TARNWICK_GROUP_CONTAINER/preferences.json" "$record.preferences" 2>/dev/null
mv "$record.tmp" "$record.txt"
)";
    writeFile(path(), script);
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QList<StubApplication::Launch> StubApplication::launches() const
{
    QList<Launch> found;
    const QStringList records
        = QDir(m_directory).entryList({ QStringLiteral("launch-*.txt") }, QDir::Files, QDir::Name);
    for (const QString& name : records) {
        const QString path = m_directory + u'/' + name;
        Launch launch;
        for (const QString& line : QString::fromUtf8(readFile(path)).split(u'\n')) {
            if (line.startsWith(QStringLiteral("arg:"))) {
                launch.arguments.append(line.mid(4));
            } else if (line.startsWith(QStringLiteral("env:"))) {
                const qsizetype equals = line.indexOf(u'=');
                if (equals > 4)
                    launch.environment.insert(line.mid(4, equals - 4), line.mid(equals + 1));
            }
        }
        QString preferences = path;
        preferences.chop(4);
        launch.preferencesAtStart = readFile(preferences + QStringLiteral(".preferences"));
        found.append(launch);
    }
    return found;
}

bool StubApplication::waitForLaunches(int count, int timeoutMs) const
{
    return QTest::qWaitFor([this, count] { return launches().size() >= count; }, timeoutMs);
}

QVariantMap preferencesValues(const QByteArray& json)
{
    if (json.isEmpty())
        return {};
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("snapshot.json"));
    writeFile(path, json);
    return SharedDefaults(path).dictionaryRepresentation();
}

} // namespace tarnwick::test
