#include "tests/support/child_process.h"

#include <QCoreApplication>

#include <map>
#include <optional>
#include <string>

namespace tarnwick::test {

namespace {

    constexpr const char* childFlag = "--tarnwick-child";

    std::map<std::string, ChildMain>& children()
    {
        static std::map<std::string, ChildMain> registered;
        return registered;
    }

} // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main)
{
    children()[name] = std::move(main);
}

std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& args)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setProgram(QCoreApplication::applicationFilePath());
    process->setArguments(QStringList { QString::fromLatin1(childFlag), name } + args);
    process->start();
    process->waitForStarted();
    return process;
}

int waitForChild(QProcess& child, int timeoutMs)
{
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

int runChild(const QString& name, const QStringList& args, int timeoutMs)
{
    auto child = startChild(name, args);
    return waitForChild(*child, timeoutMs);
}

std::optional<int> runChildIfRequested(int argc, char** argv)
{
    if (argc < 3 || std::string(argv[1]) != childFlag)
        return std::nullopt;
    auto it = children().find(argv[2]);
    if (it == children().end())
        return 127;
    QStringList args;
    for (int i = 3; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return it->second(args);
}

} // namespace tarnwick::test
