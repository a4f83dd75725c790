#pragma once

#include <QList>
#include <QString>

namespace tarnwick::test {

// A helper program that exits 300 ms after SIGTERM (or, started with "--ignore-term", only when killed), copied to
// "<folder>/tarnwick-helper" so that only copies started from there match it by executable. Answers the path.
QString installSlowHelper(const QString& folder);

// Waits until the copy running as `pid` handles SIGTERM; false after five seconds.
bool waitUntilReady(const QString& executable, qint64 pid);

// Kills what a test left running.
void killAll(const QList<qint64>& pids);

} // namespace tarnwick::test
