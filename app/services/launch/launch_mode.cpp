#include "app/services/launch/launch_mode.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/headless_mode.h"
#include "core/platform/shared_defaults.h"

#include <QCoreApplication>

#include <mutex>

namespace tarnwick {

namespace {

struct ProcessContext {
    std::mutex mutex;
    std::optional<QStringList> arguments;
    std::optional<QProcessEnvironment> environment;
};

ProcessContext& processContext()
{
    static ProcessContext context;
    return context;
}

bool hasHeadlessVariable(const QProcessEnvironment& environment)
{
    return environment.value(QString(LaunchMode::headlessVariable)) == QLatin1String("1");
}

double secondsSince1970(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

LaunchMode::HandshakeKeys LaunchMode::schedulerKeys()
{
    return { BackupConstants::schedulerLaunchingHeadlessKey, BackupConstants::schedulerHeadlessColdLaunchPendingKey,
        BackupConstants::schedulerLaunchingHeadlessAtKey };
}

LaunchMode::HandshakeKeys LaunchMode::auditKeys()
{
    return { BackupConstants::auditReportsLaunchingHeadlessKey,
        BackupConstants::auditReportsHeadlessColdLaunchPendingKey,
        BackupConstants::auditReportsLaunchingHeadlessAtKey };
}

void LaunchMode::setProcessContext(QStringList arguments, QProcessEnvironment environment)
{
    ProcessContext& context = processContext();
    std::lock_guard lock(context.mutex);
    context.arguments = std::move(arguments);
    context.environment = std::move(environment);
}

QStringList LaunchMode::processArguments()
{
    ProcessContext& context = processContext();
    std::lock_guard lock(context.mutex);
    if (context.arguments)
        return *context.arguments;
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

QProcessEnvironment LaunchMode::processEnvironment()
{
    ProcessContext& context = processContext();
    std::lock_guard lock(context.mutex);
    return context.environment.value_or(QProcessEnvironment::systemEnvironment());
}

bool LaunchMode::isHeadlessLaunch(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return isHeadlessMode.load() || isExplicitHeadlessLaunch(arguments, environment);
}

bool LaunchMode::isExplicitHeadlessLaunch(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return arguments.contains(QString(runBackupArgument)) || arguments.contains(QString(generateAuditReportArgument))
        || hasHeadlessVariable(environment);
}

bool LaunchMode::isHeadlessBackupLaunch(const QStringList& arguments, const QProcessEnvironment& environment)
{
    if (arguments.contains(QString(runBackupArgument)) || launchedViaSchedulerHandshake.load())
        return true;
    if (!hasHeadlessVariable(environment))
        return false;
    return !arguments.contains(QString(generateAuditReportArgument));
}

bool LaunchMode::isHeadlessLaunch()
{
    return isHeadlessLaunch(processArguments(), processEnvironment());
}

bool LaunchMode::isHeadlessBackupLaunch()
{
    return isHeadlessBackupLaunch(processArguments(), processEnvironment());
}

void LaunchMode::checkHelperLaunchHandshake(const QStringList& arguments, const QProcessEnvironment& environment,
    SharedDefaults* defaults, const QDateTime& now)
{
    if (isHeadlessMode.load())
        return;
    if (isExplicitHeadlessLaunch(arguments, environment)) {
        isHeadlessMode = true;
        if (defaults) {
            clearTrio(*defaults, schedulerKeys());
            clearTrio(*defaults, auditKeys());
        }
        return;
    }
    if (!defaults)
        return;
    if (acceptSchedulerHandshake(*defaults, now, arguments) || acceptAuditHandshake(*defaults, now, arguments))
        return;
    clearTrio(*defaults, schedulerKeys());
    clearTrio(*defaults, auditKeys());
}

bool LaunchMode::acceptSchedulerHandshake(SharedDefaults& defaults, const QDateTime& now, const QStringList& arguments)
{
    return acceptHandshake(defaults, schedulerKeys(), now, arguments, false);
}

bool LaunchMode::acceptAuditHandshake(SharedDefaults& defaults, const QDateTime& now, const QStringList& arguments)
{
    return acceptHandshake(defaults, auditKeys(), now, arguments, true);
}

bool LaunchMode::acceptHandshake(SharedDefaults& defaults, const HandshakeKeys& keys, const QDateTime& now,
    const QStringList& arguments, bool isAudit)
{
    if (!defaults.boolValue(keys.launchingHeadless) || !defaults.boolValue(keys.coldLaunchPending))
        return false;
    const double at = defaults.doubleValue(keys.launchingHeadlessAt);
    if (!(at > 0))
        return false;
    const double age = secondsSince1970(now) - at;
    const double maxAge = double(BackupConstants::handshakeMaxAge.count());
    if (!(age >= 0 && age <= maxAge))
        return false;
    // The flags come first, so that the acceptance line already goes to the headless log.
    isHeadlessMode = true;
    (isAudit ? launchedViaAuditHandshake : launchedViaSchedulerHandshake) = true;
    clearTrio(defaults, keys);
    logHandshakeAcceptance(
        isAudit ? QStringLiteral("audit.handshake") : QStringLiteral("scheduler.handshake"), age, arguments);
    return true;
}

void LaunchMode::logHandshakeAcceptance(const QString& trigger, double age, const QStringList& arguments)
{
    AppLogger::log(QStringLiteral("[AppDelegate] Headless via Helper handshake (trigger=") + trigger
            + QStringLiteral(", age=") + QString::asprintf("%.2f", age) + QStringLiteral("s, args=")
            + arrayDescription(arguments) + u')',
        LogLevel::Info);
}

void LaunchMode::clearTrio(SharedDefaults& defaults, const HandshakeKeys& keys)
{
    defaults.apply({ { QString(keys.launchingHeadless), false }, { QString(keys.launchingHeadlessAt), qint64(0) },
        { QString(keys.coldLaunchPending), false } });
}

void LaunchMode::clearStaleHeadlessLaunchFlags(SharedDefaults& defaults, const QDateTime& now)
{
    QStringList cleared;
    for (const HandshakeKeys& keys : { schedulerKeys(), auditKeys() }) {
        if (!defaults.boolValue(keys.launchingHeadless))
            continue;
        const double at = defaults.doubleValue(keys.launchingHeadlessAt);
        const double age = secondsSince1970(now) - at;
        const double maxAge = double(BackupConstants::handshakeMaxAge.count());
        if (!(at > 0) || age < 0 || age > maxAge) {
            clearTrio(defaults, keys);
            cleared.append(QString(keys.launchingHeadless));
        }
    }
    if (!cleared.isEmpty()) {
        AppLogger::log(
            QStringLiteral("[AppDelegate] Cleared stuck headless launch flags: ") + cleared.join(QStringLiteral(", ")),
            LogLevel::Info);
    }
}

void LaunchMode::clearConsumedHeadlessLaunchFlags(SharedDefaults* defaults)
{
    if (!defaults)
        return;
    QStringList cleared;
    for (const HandshakeKeys& keys : { schedulerKeys(), auditKeys() }) {
        if (defaults->boolValue(keys.launchingHeadless) || defaults->doubleValue(keys.launchingHeadlessAt) > 0) {
            clearTrio(*defaults, keys);
            cleared.append(QString(keys.launchingHeadless));
        }
    }
    if (!cleared.isEmpty()) {
        AppLogger::log(QStringLiteral("[AppDelegate] Cleared consumed headless handshake flags: ")
                + cleared.join(QStringLiteral(", ")),
            LogLevel::Info);
    }
}

std::optional<QString> LaunchMode::headlessTriggerDescription(
    const QStringList& arguments, const QProcessEnvironment& environment)
{
    if (arguments.contains(QString(runBackupArgument)))
        return QString(runBackupArgument);
    if (arguments.contains(QString(generateAuditReportArgument)))
        return QString(generateAuditReportArgument);
    if (hasHeadlessVariable(environment))
        return QStringLiteral("TARNWICK_HEADLESS=1");
    if (launchedViaSchedulerHandshake.load())
        return QStringLiteral("scheduler.handshake");
    if (launchedViaAuditHandshake.load())
        return QStringLiteral("audit.handshake");
    if (isHeadlessMode.load())
        return QStringLiteral("isHeadlessMode");
    return std::nullopt;
}

bool LaunchMode::clearLaunchFlags()
{
    const bool wasSet = isHeadlessMode.exchange(false) | launchedViaSchedulerHandshake.exchange(false)
        | launchedViaAuditHandshake.exchange(false);
    return wasSet;
}

QString LaunchMode::arrayDescription(const QStringList& list)
{
    QStringList quoted;
    quoted.reserve(list.size());
    for (QString item : list) {
        item.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted.append(u'"' + item + u'"');
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

} // namespace tarnwick
