#pragma once

#include <QString>

namespace tarnwick::test {

// What the process-wide logger has written so far (after a flush). The logger is started once per test run in the
// run's own container, so every test can read it.
QString sharedLogContents();

} // namespace tarnwick::test
