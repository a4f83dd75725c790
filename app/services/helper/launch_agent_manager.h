#pragma once

#include "core/error.h"

#include <QString>

#include <optional>

namespace tarnwick {

class LaunchAgentError : public Error {
public:
    static constexpr auto domainName = "LaunchAgent";
    LaunchAgentError(int code, QString description)
        : Error(QString::fromLatin1(domainName), code, std::move(description))
    {
    }
};

// The per-user agent earlier versions scheduled backups with. It is only ever removed: no agent is installed or
// loaded on this system, so removing it is deleting its file.
class LaunchAgentManager {
public:
    // The main identifier + ".backup".
    static QString label();

    // Where the agent file lives ("LaunchAgents/<label>.plist" in our configuration folder); creates the folder.
    std::optional<QString> plistURL() const;
    // The file when it exists.
    std::optional<QString> legacyPlistURL() const;

    // Deletes the legacy file, if any; throws LaunchAgentError when it cannot be deleted.
    void removeLegacyLaunchAgent() const;
};

} // namespace tarnwick
