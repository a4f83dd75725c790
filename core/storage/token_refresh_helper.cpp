#include "core/storage/token_refresh_helper.h"

#include "core/error.h"

#include <QStringList>
#include <QVariant>

namespace tarnwick {

namespace {

bool isIntegerType(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

QString TokenRefreshHelper::fullDescription(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        QStringList info;
        for (auto it = e.userInfo().begin(); it != e.userInfo().end(); ++it)
            info.append(it.key() % QStringLiteral("=") % it.value().toString());
        if (e.underlying())
            info.append(QStringLiteral("underlying=") % fullDescription(e.underlying()));
        return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo={%4}")
            .arg(e.domain(), QString::number(e.code()), e.description(), info.join(QStringLiteral(", ")));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool TokenRefreshHelper::isUnauthorized(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        const QVariant status = e.userInfo().value(QStringLiteral("httpStatus"));
        if (isIntegerType(status) && status.toLongLong() == 401)
            return true;
    } catch (...) {
    }
    const QString text = fullDescription(error);
    return text.contains(QStringLiteral("401")) || text.contains(QStringLiteral("unauthorized"), Qt::CaseInsensitive);
}

} // namespace tarnwick
