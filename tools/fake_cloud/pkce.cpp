#include "tools/fake_cloud/pkce.h"

#include <QCryptographicHash>

namespace tarnwick::fakecloud::pkce {

bool isWellFormed(const QString& value)
{
    if (value.size() < 43 || value.size() > 128)
        return false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '~';
        if (!unreserved)
            return false;
    }
    return true;
}

bool isSupportedMethod(const QString& method)
{
    return method == QLatin1String("S256") || method == QLatin1String("plain");
}

QString s256Challenge(const QString& verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool verify(const QString& verifier, const QString& challenge, const QString& method)
{
    if (!isWellFormed(verifier))
        return false;
    if (method == QLatin1String("S256"))
        return s256Challenge(verifier) == challenge;
    if (method == QLatin1String("plain"))
        return verifier == challenge;
    return false;
}

} // namespace tarnwick::fakecloud::pkce
