#pragma once

#include <QCoroTask>
#include <QString>

namespace tarnwick {

// The system's authorization authority (polkit) over the system bus: asks it, with the user's interaction, whether
// this process may perform one of the application's own actions.
class PolkitAuthority {
public:
    enum class Answer {
        authorized,
        notAuthorized, // the user cancelled or failed the prompt
        unavailable, // no system bus, no polkit, the action is not installed, or no agent could ask
    };

    // The action the application installs ("com.quorvane.Tarnwick.policy"): the owner's own password, every time.
    static constexpr auto ownerActionID = "com.quorvane.Tarnwick.authenticate-owner";

    PolkitAuthority() = delete;

    // `message` is shown by the authentication agent where polkit lets the caller replace the action's text.
    static QCoro::Task<Answer> checkAuthorization(QString actionID, QString message);
};

} // namespace tarnwick
