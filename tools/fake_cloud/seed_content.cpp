#include "tools/fake_cloud/seed_content.h"

namespace tarnwick::fakecloud::seedContent {

namespace {

QByteArray patternBytes(qint64 size, qint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xff);
    return bytes;
}

} // namespace

QString check(const QJsonObject& json, const QString& where)
{
    qsizetype given = 0;
    for (const QString& key : keys)
        given += json.contains(key) ? 1 : 0;
    if (given > 1)
        return QStringLiteral("\"%1\" takes only one of content, contentBase64 and size").arg(where.chopped(1));
    if (json.value(QStringLiteral("size")).toInteger(0) < 0)
        return QStringLiteral("\"%1size\" must not be negative").arg(where);
    if (json.contains(QStringLiteral("contentBase64"))
        && !QByteArray::fromBase64Encoding(
            json.value(QStringLiteral("contentBase64")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
        return QStringLiteral("\"%1contentBase64\" must be Base64").arg(where);
    return {};
}

std::optional<QByteArray> bytesOf(const QJsonObject& json, qint64 seed)
{
    if (json.contains(QStringLiteral("content")))
        return json.value(QStringLiteral("content")).toString().toUtf8();
    if (json.contains(QStringLiteral("contentBase64")))
        return QByteArray::fromBase64(json.value(QStringLiteral("contentBase64")).toString().toLatin1());
    if (json.contains(QStringLiteral("size")))
        return patternBytes(json.value(QStringLiteral("size")).toInteger(), seed);
    return std::nullopt;
}

} // namespace tarnwick::fakecloud::seedContent
