#include "app/engine/sign_in/oauth_pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tarnwick {

namespace {

QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(qsizetype byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return base64Url(bytes);
}

} // namespace

OAuthPkce OAuthPkce::generate(int verifierBytes)
{
    OAuthPkce pkce;
    pkce.verifier = randomText(verifierBytes);
    pkce.challenge = challengeFor(pkce.verifier);
    pkce.state = randomText(32);
    return pkce;
}

QString OAuthPkce::challengeFor(const QString& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

} // namespace tarnwick
