#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// The per-user rendezvous of the running application: a local socket in the user's runtime folder (in a folder
// of mode 0700, so only this user can reach it). The application listens on it; a second launch hands its request
// to the running one over it and exits; the helper asks it whether the application runs.
//
// A request is one line of JSON: {"arguments": [...], "headless": true|false}; the application answers "ok".
class ApplicationInstance {
public:
    ApplicationInstance() = delete;

    struct Request {
        QStringList arguments; // the launch arguments after the program path
        bool headless = false; // TARNWICK_HEADLESS was "1"

        bool operator==(const Request&) const = default;
    };

    enum class ForwardResult { delivered, notRunning, noAnswer };

    // "$XDG_RUNTIME_DIR/tarnwick/instance", else the same name in the private temporary folder; its folder is
    // created with mode 0700. Empty when no private folder can be had.
    static QString socketPath();

    static QByteArray encode(const Request& request);
    static std::optional<Request> decode(const QByteArray& line);
    static constexpr auto acknowledgement = "ok\n";

    // Hands `request` to the running application and waits up to `timeoutMs` for its answer. Plain sockets: this
    // runs before the application object exists.
    static ForwardResult forward(const Request& request, int timeoutMs = 5000);
    static bool isRunning();
};

} // namespace tarnwick
