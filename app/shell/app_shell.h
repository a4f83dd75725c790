#pragma once

namespace tarnwick {

// The once-per-process signal that the main window's first screen is on screen; the audit runner waits for it
// before it resumes an unfinished job.
class AppShell {
public:
    AppShell() = delete;

    // Any thread, any number of times: the first call logs and posts "appInitialShellDidBecomeReady".
    static void markInitialShellReady();
    static bool initialShellReady();
    // Tests start over.
    static void resetForTesting();
};

} // namespace tarnwick
