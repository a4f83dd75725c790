#pragma once

#include <QUrl>

namespace tarnwick {

// Where the user meets a provider's consent page. The application opens the system browser; tests put in a browser
// that follows the provider's redirect back to the loopback address by itself.
class SignInBrowser {
public:
    virtual ~SignInBrowser() = default;

    // Whether a sign-in can be presented now: the application has a window the user started it from.
    virtual bool canPresent() const = 0;
    // Shows the authorization page; the answer arrives later at the redirect address inside `url`. False when no
    // browser could be started.
    virtual bool open(const QUrl& url) = 0;
};

// The user's default browser, through the desktop's URL handler.
class SystemSignInBrowser final : public SignInBrowser {
public:
    bool canPresent() const override;
    bool open(const QUrl& url) override;
};

} // namespace tarnwick
