#include "core/error.h"

namespace tarnwick {

Error::Error(QString domain, int code, QString description, std::exception_ptr underlying, QVariantMap userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_underlying(std::move(underlying))
    , m_userInfo(std::move(userInfo))
    , m_what(m_description.toUtf8())
{
}

QString describeException(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString describeCurrentException()
{
    return describeException(std::current_exception());
}

} // namespace tarnwick
