#include "app/shell/url_dispatcher.h"

#include "app/services/app_logger.h"
#include "app/services/app_properties.h"

namespace tarnwick {

UrlDispatcher::UrlDispatcher(QList<SignInIntegration::UrlHandler> handlers)
    : m_handlers(std::move(handlers))
{
}

QString UrlDispatcher::loggableText(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool UrlDispatcher::isDebugFlavourURL(const QUrl& url)
{
    const QString scheme = url.scheme();
    return !scheme.startsWith(QStringLiteral("db-")) && scheme.toLower().contains(QStringLiteral(".debug"));
}

QStringList UrlDispatcher::dispatch(const QList<QUrl>& urls) const
{
    const QString bundleIdentifier
        = AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey)).value_or(QString());
    AppLogger::log(QStringLiteral("[AppDelegate] Received ") + QString::number(urls.size())
            + QStringLiteral(" URL(s), current bundle ID: ") + bundleIdentifier
            + QStringLiteral(", debug build: false"),
        LogLevel::Debug);
    QStringList takenBy;
    for (const QUrl& url : urls) {
        takenBy.append(QString());
        const QString text = loggableText(url);
        if (url.scheme().isEmpty()) {
            AppLogger::log(QStringLiteral("[AppDelegate] URL has no scheme: ") + text, LogLevel::Debug);
            continue;
        }
        AppLogger::log(QStringLiteral("[AppDelegate] Processing URL: ") + text, LogLevel::Debug);
        if (isDebugFlavourURL(url)) {
            AppLogger::log(QStringLiteral("[AppDelegate] REJECTED: Release build received debug bundle ID URL '") + text
                    + QStringLiteral("' - ignoring"),
                LogLevel::Warn);
            continue;
        }
        for (const SignInIntegration::UrlHandler& handler : m_handlers) {
            if (handler.handle && handler.handle(url)) {
                AppLogger::log(QStringLiteral("[AppDelegate] URL handled by ") + handler.name, LogLevel::Debug);
                takenBy.last() = handler.name;
                break;
            }
        }
        if (takenBy.last().isEmpty())
            AppLogger::log(
                QStringLiteral("[AppDelegate] URL not handled by any OAuth provider: ") + text, LogLevel::Debug);
    }
    return takenBy;
}

} // namespace tarnwick
