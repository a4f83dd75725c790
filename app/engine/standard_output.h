#pragma once

#include <QString>

namespace tarnwick {

// Progress lines that go to standard output only, never to the log file.
void writeStandardOutput(const QString& line);

} // namespace tarnwick
