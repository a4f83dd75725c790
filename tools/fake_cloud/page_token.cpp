#include "tools/fake_cloud/page_token.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::fakecloud::pageToken {

namespace {
QString signature(const QString& queryKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(queryKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}
} // namespace

QString make(qint64 offset, const QString& queryKey)
{
    const QJsonObject payload { { QStringLiteral("o"), offset }, { QStringLiteral("s"), signature(queryKey) } };
    return QString::fromLatin1(QJsonDocument(payload)
                                   .toJson(QJsonDocument::Compact)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<qint64> read(const QString& token, const QString& queryKey)
{
    const QByteArray json = QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding);
    const QJsonObject payload = QJsonDocument::fromJson(json).object();
    const qint64 offset = payload.value(QStringLiteral("o")).toInteger(-1);
    if (offset < 0 || payload.value(QStringLiteral("s")).toString() != signature(queryKey))
        return std::nullopt;
    return offset;
}

} // namespace tarnwick::fakecloud::pageToken
