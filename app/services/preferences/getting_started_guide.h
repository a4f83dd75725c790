#pragma once

namespace tarnwick {

// Opens the maker's getting-started guide in the user's default browser.
class GettingStartedGuide {
public:
    GettingStartedGuide() = delete;

    // Main thread; needs the GUI application object.
    static void open();
};

} // namespace tarnwick
