#include "tests/app/services/helper/slow_helper_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>

namespace tarnwick::test {

QString installSlowHelper(const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/tarnwick-helper");
    if (!QFile::copy(QStringLiteral(TARNWICK_SLOW_EXIT_PROGRAM), path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool waitUntilReady(const QString& executable, qint64 pid)
{
    const QString marker = executable + u'.' + QString::number(pid) + QStringLiteral(".ready");
    return QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 5000);
}

void killAll(const QList<qint64>& pids)
{
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace tarnwick::test
