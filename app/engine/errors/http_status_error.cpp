#include "app/engine/errors/http_status_error.h"

namespace tarnwick {

HTTPStatusError::HTTPStatusError(int status)
    : Error(QString::fromLatin1(domainName), status,
        QStringLiteral("The operation couldn’t be completed. (HTTP error %1.)").arg(status), nullptr,
        QVariantMap { { QString::fromLatin1(statusKey), status } })
{
}

std::optional<int> HTTPStatusError::statusOf(const Error& error)
{
    return integerEntry(error, QString::fromLatin1(statusKey));
}

std::optional<int> HTTPStatusError::integerEntry(const Error& error, const QString& key)
{
    const QVariant stored = error.userInfo().value(key);
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return stored.toInt();
    default:
        return std::nullopt;
    }
}

} // namespace tarnwick
