#pragma once

#include "app/shell/sign_in_integration.h"

#include <QList>
#include <QUrl>

namespace tarnwick {

// Offers each incoming URL (a sign-in redirect handed back by the browser) to the Google, then the Dropbox, then
// the Box sign-in handler; the first that takes it ends the search for that URL. URLs meant for the debug flavour
// of the program are refused. A URL in a log line shows its scheme, host and path only: the query of a redirect
// carries the authorisation code and state.
class UrlDispatcher {
public:
    explicit UrlDispatcher(QList<SignInIntegration::UrlHandler> handlers);

    // Returns, per URL, the name of the handler that took it (empty when none did or it was refused).
    QStringList dispatch(const QList<QUrl>& urls) const;

    // "scheme://host/path", without user information, query or fragment.
    static QString loggableText(const QUrl& url);
    static bool isDebugFlavourURL(const QUrl& url);

private:
    QList<SignInIntegration::UrlHandler> m_handlers;
};

} // namespace tarnwick
