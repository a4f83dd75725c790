#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace tarnwick {

// Base of every error the system throws. Each error enumeration becomes one subclass with its own domain and codes;
// the description is the user-facing text. The user information carries machine-readable details (an HTTP status
// under "httpStatus", for one) for code that must tell failures apart without parsing texts.
class Error : public std::exception {
public:
    Error(QString domain, int code, QString description, std::exception_ptr underlying = nullptr,
        QVariantMap userInfo = {});

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    std::exception_ptr underlying() const { return m_underlying; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    std::exception_ptr m_underlying;
    QVariantMap m_userInfo;
    QByteArray m_what;
};

// The text of any exception: a tarnwick::Error's description, a std::exception's what(), or a generic fallback.
QString describeException(std::exception_ptr error);
QString describeCurrentException();

} // namespace tarnwick
