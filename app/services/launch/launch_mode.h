#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// Tells an interactive launch of the application from a headless one (a scheduled backup or an audit report) and
// keeps the decision in the process-wide flags of headless_mode.h. The mode only moves from interactive to
// headless; clearLaunchFlags() is the one way back. Main thread.
//
// A launch is headless when its arguments hold "--run-backup" or "--generate-audit-report" as whole elements, when
// TARNWICK_HEADLESS is exactly "1", or when the scheduler helper wrote its handshake trio at most 30 s earlier.
class LaunchMode {
public:
    LaunchMode() = delete;

    static constexpr QLatin1String runBackupArgument { "--run-backup" };
    static constexpr QLatin1String generateAuditReportArgument { "--generate-audit-report" };
    static constexpr QLatin1String headlessVariable { "TARNWICK_HEADLESS" };

    // The three keys the helper writes before a cold launch for one kind of job.
    struct HandshakeKeys {
        QLatin1String launchingHeadless;
        QLatin1String coldLaunchPending;
        QLatin1String launchingHeadlessAt;
    };
    static HandshakeKeys schedulerKeys();
    static HandshakeKeys auditKeys();

    // The process's own arguments (program path first) and environment, as main() read them.
    static void setProcessContext(QStringList arguments, QProcessEnvironment environment);
    static QStringList processArguments();
    static QProcessEnvironment processEnvironment();

    static bool isHeadlessLaunch(const QStringList& arguments, const QProcessEnvironment& environment);
    static bool isExplicitHeadlessLaunch(const QStringList& arguments, const QProcessEnvironment& environment);
    static bool isHeadlessBackupLaunch(const QStringList& arguments, const QProcessEnvironment& environment);
    // The same questions for this process.
    static bool isHeadlessLaunch();
    static bool isHeadlessBackupLaunch();

    // Decides the mode from the explicit request and the handshake keys; `defaults` is the shared preferences or
    // nullptr when they cannot be opened (the handshake is then ignored and nothing is cleared).
    static void checkHelperLaunchHandshake(const QStringList& arguments, const QProcessEnvironment& environment,
        SharedDefaults* defaults, const QDateTime& now);
    static bool acceptSchedulerHandshake(SharedDefaults& defaults, const QDateTime& now, const QStringList& arguments);
    static bool acceptAuditHandshake(SharedDefaults& defaults, const QDateTime& now, const QStringList& arguments);
    static void logHandshakeAcceptance(const QString& trigger, double age, const QStringList& arguments);

    // After start-up: an interactive launch clears trios that are stuck (undated, from the future or older than
    // 30 s); a headless launch clears whatever trio is left.
    static void clearStaleHeadlessLaunchFlags(SharedDefaults& defaults, const QDateTime& now);
    static void clearConsumedHeadlessLaunchFlags(SharedDefaults* defaults);

    // Why the launch is headless, for the launch log; nullopt for an interactive launch.
    static std::optional<QString> headlessTriggerDescription(
        const QStringList& arguments, const QProcessEnvironment& environment);

    // The user asked for the main window: back to interactive. True when any flag was set.
    static bool clearLaunchFlags();

    // ["a", "b"]: how argument lists appear in the launch log.
    static QString arrayDescription(const QStringList& list);

private:
    static bool acceptHandshake(SharedDefaults& defaults, const HandshakeKeys& keys, const QDateTime& now,
        const QStringList& arguments, bool isAudit);
    static void clearTrio(SharedDefaults& defaults, const HandshakeKeys& keys);
};

} // namespace tarnwick
