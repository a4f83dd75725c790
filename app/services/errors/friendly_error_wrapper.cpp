#include "app/services/errors/friendly_error_wrapper.h"

#include "app/services/active_provider.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/errors/quota_exceeded_error.h"

#include <QTextBoundaryFinder>

namespace tarnwick {

namespace {

std::optional<QString> networkText(int code)
{
    switch (code) {
    case NetworkRequestError::notConnectedToInternet:
        return QStringLiteral("No internet connection");
    case NetworkRequestError::networkConnectionLost:
        return QStringLiteral("Connection lost");
    case NetworkRequestError::cannotConnectToHost:
    case NetworkRequestError::cannotFindHost:
        return QStringLiteral("Cannot connect to server");
    case NetworkRequestError::timedOut:
        return QStringLiteral("Connection timed out");
    case NetworkRequestError::cancelled:
        return QStringLiteral("Cancelled");
    default:
        return std::nullopt;
    }
}

// Cuts by user-perceived characters, so an accent or an emoji is never split.
QString shortened(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QList<qsizetype> boundaries;
    while (finder.toNextBoundary() != -1)
        boundaries.append(finder.position());
    if (boundaries.size() <= FriendlyErrorWrapper::maximumLength)
        return text;
    return text.left(boundaries.at(FriendlyErrorWrapper::maximumLength - 4)) + QStringLiteral("...");
}

QString quotaText(const QuotaExceededError& quota)
{
    QString provider = quota.quotaProviderDisplayName();
    if (provider.isEmpty())
        provider = ActiveProvider::displayName();
    return QStringLiteral("Not enough storage space in ") + provider + u'.';
}

} // namespace

FriendlyErrorWrapper::FriendlyErrorWrapper(std::exception_ptr underlying)
    : Error(QString::fromLatin1(domainName), 0, message(underlying), underlying)
{
}

QString FriendlyErrorWrapper::message(const std::exception& error)
{
    if (const auto* tarnwickError = dynamic_cast<const Error*>(&error)) {
        // URL-loading and Drive texts are shown whole, never shortened.
        if (tarnwickError->domain() == QLatin1String(NetworkRequestError::domainName))
            return networkText(tarnwickError->code()).value_or(tarnwickError->description());
        if (tarnwickError->domain() == QLatin1String(driveAPIErrorDomain))
            return tarnwickError->description();
    }
    const auto* tarnwickError = dynamic_cast<const Error*>(&error);
    const QString description = tarnwickError ? tarnwickError->description() : QString::fromUtf8(error.what());
    if (const auto* quota = dynamic_cast<const QuotaExceededError*>(&error); quota && quota->isQuotaExceeded())
        return quotaText(*quota);
    if (description.contains(u"quotaExceeded"))
        return QStringLiteral("Not enough storage space in ") + ActiveProvider::displayName() + u'.';
    return shortened(description);
}

QString FriendlyErrorWrapper::message(std::exception_ptr error)
{
    if (!error)
        return shortened(describeException(error));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return message(caught);
    } catch (...) {
        return shortened(describeException(error));
    }
}

} // namespace tarnwick
