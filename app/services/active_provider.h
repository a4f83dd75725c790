#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// The cloud account in use, as the services here need it: its display name ("Google Drive", "Dropbox", "Box").
// The vault manager installs the real answer at start-up; until then it is Google Drive, the vault manager's own
// fallback.
class ActiveProvider {
public:
    ActiveProvider() = delete;

    static QString displayName();

    // Installed once by the vault manager; an empty function restores the fallback.
    static void setDisplayNameSource(std::function<QString()> source);
};

} // namespace tarnwick
