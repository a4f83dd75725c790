#include "core/platform/shared_defaults_coding.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

namespace tarnwick::SharedDefaultsCoding {

namespace {

    QJsonObject tagged(const char* type, const QJsonValue& value)
    {
        return QJsonObject { { QStringLiteral("type"), QString::fromLatin1(type) }, { QStringLiteral("value"), value } };
    }

} // namespace

QJsonValue encode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Decimal text keeps every 64-bit value exact, which a JSON number does not.
        return tagged("integer", QString::number(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return tagged("integer", QString::number(static_cast<qint64>(value.toULongLong())));
    case QMetaType::Double:
    case QMetaType::Float:
        return tagged("double", value.toDouble());
    case QMetaType::QString:
        return tagged("string", value.toString());
    case QMetaType::QByteArray:
        return tagged("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return tagged("date", value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case QMetaType::QStringList: {
        QJsonArray items;
        for (const QString& item : value.toStringList())
            items.append(encode(item));
        return tagged("array", items);
    }
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const QVariant& item : value.toList())
            items.append(encode(item));
        return tagged("array", items);
    }
    case QMetaType::QVariantMap:
        return tagged("dictionary", encodeAll(value.toMap()));
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return tagged("dictionary", encodeAll(map));
    }
    default:
        if (value.canConvert<QString>())
            return tagged("string", value.toString());
        return QJsonValue(QJsonValue::Undefined);
    }
}

QVariant decode(const QJsonValue& encoded)
{
    if (!encoded.isObject())
        return {};
    const QJsonObject object = encoded.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QJsonValue value = object.value(QStringLiteral("value"));
    if (type == u"bool")
        return value.toBool();
    if (type == u"integer") {
        bool ok = false;
        const qint64 number = value.isString() ? value.toString().toLongLong(&ok) : value.toInteger();
        return value.isString() && !ok ? QVariant() : QVariant(number);
    }
    if (type == u"double")
        return value.toDouble();
    if (type == u"string")
        return value.toString();
    if (type == u"data")
        return QByteArray::fromBase64(value.toString().toLatin1());
    if (type == u"date") {
        const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    if (type == u"array") {
        QVariantList items;
        for (const QJsonValue& item : value.toArray()) {
            const QVariant decoded = decode(item);
            if (decoded.isValid())
                items.append(decoded);
        }
        return items;
    }
    if (type == u"dictionary")
        return decodeAll(value.toObject());
    return {};
}

QJsonObject encodeAll(const QVariantMap& values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QJsonValue encoded = encode(it.value());
        if (!encoded.isUndefined())
            object.insert(it.key(), encoded);
    }
    return object;
}

QVariantMap decodeAll(const QJsonObject& object)
{
    QVariantMap values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant decoded = decode(it.value());
        if (decoded.isValid())
            values.insert(it.key(), decoded);
    }
    return values;
}

} // namespace tarnwick::SharedDefaultsCoding
