#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::test {

// Cross-process tests run a second copy of the test program as a child that executes one registered function.
//
//   TARNWICK_CHILD_PROCESS(writeKeys) { ...; return 0; }   // `args` holds the arguments given to startChild
//   auto child = startChild("writeKeys", {"a"});
using ChildMain = std::function<int(const QStringList& args)>;

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildMain main);
};

// Starts the named child with the current environment; its output is forwarded to this process's stderr.
std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& args = {});

// Starts the child, waits for it and returns its exit code (-1 when it crashed or timed out).
int runChild(const QString& name, const QStringList& args = {}, int timeoutMs = 60000);

// Waits for a started child; returns its exit code (-1 when it crashed or timed out).
int waitForChild(QProcess& child, int timeoutMs = 60000);

// Called by the shared test main: runs a child function when the arguments ask for one.
std::optional<int> runChildIfRequested(int argc, char** argv);

} // namespace tarnwick::test

#define TARNWICK_CHILD_PROCESS(name)                                                                                   \
    static int name##_childMain(const QStringList& args);                                                             \
    static const ::tarnwick::test::ChildRegistrar name##_childRegistrar(#name, &name##_childMain);                    \
    static int name##_childMain([[maybe_unused]] const QStringList& args)
