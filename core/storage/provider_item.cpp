#include "core/storage/provider_item.h"

#include "core/json_object_reader.h"
#include "core/text_equality.h"

namespace tarnwick {

QJsonObject ProviderItem::toJson() const
{
    QJsonObject json { { QStringLiteral("id"), id }, { QStringLiteral("name"), name },
        { QStringLiteral("isFolder"), isFolder } };
    if (size)
        json.insert(QStringLiteral("size"), *size);
    return json;
}

ProviderItem ProviderItem::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    ProviderItem item;
    item.id = reader.requiredString(QStringLiteral("id"));
    item.name = reader.requiredString(QStringLiteral("name"));
    item.isFolder = reader.requiredBool(QStringLiteral("isFolder"));
    item.size = reader.optionalInt64(QStringLiteral("size"));
    return item;
}

bool ProviderItem::operator==(const ProviderItem& other) const
{
    return canonicallyEqual(id, other.id) && canonicallyEqual(name, other.name) && isFolder == other.isFolder
        && size == other.size;
}

} // namespace tarnwick
