#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// One entry of a folder listing.
struct ProviderItem {
    QString id;
    QString name;
    bool isFolder = false;
    std::optional<qint64> size;

    // "size" is written only when present.
    QJsonObject toJson() const;
    // "id", "name" and "isFolder" are required; throws DecodingError otherwise. Unknown keys are ignored.
    static ProviderItem fromJson(const QJsonValue& json);

    // Texts compare by canonical equivalence.
    bool operator==(const ProviderItem& other) const;
};

} // namespace tarnwick
