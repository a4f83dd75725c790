#pragma once

namespace tarnwick {

// Opens the maker's getting-started guide in the user's default browser.
class GettingStartedGuide {
public:
    GettingStartedGuide() = delete;

    // Whether there is a guide to open: false when the build names no web site, and the interface then hides the
    // link.
    static bool isAvailable();

    // Main thread; needs the GUI application object.
    static void open();
};

} // namespace tarnwick
