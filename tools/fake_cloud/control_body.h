#pragma once

#include "tools/fake_cloud/exchange.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <span>

namespace tarnwick::fakecloud {

// The JSON type a control request field takes.
enum class FieldType {
    String,
    Integer, // a JSON number without a fraction
    Boolean,
    StringArray,
    StringMap, // an object whose values are strings
    ObjectArray,
};

// One field a control request body may carry.
struct ControlField {
    const char* name;
    FieldType type;
    bool required = false;
};

// The first rule `object` breaks, as a message that names the field: an unknown field, a value of the wrong type or a
// missing required field. Empty when it keeps them all. `prefix` names a nested object ("items[2].").
QString checkControlFields(
    const QJsonObject& object, std::span<const ControlField> fields, const QString& prefix = QString());

// The body of a control request as a JSON object (an empty body is an empty object). A body that is not JSON is
// answered 400 "malformed JSON", one that is not an object or too large is refused as well; nullopt then.
std::optional<QJsonObject> readControlJson(Exchange& exchange, size_t limit = 8 * 1024 * 1024);

// readControlJson, then checkControlFields: a body that breaks a rule is answered 400 with the message.
std::optional<QJsonObject> readControlBody(
    Exchange& exchange, std::span<const ControlField> fields, size_t limit = 8 * 1024 * 1024);

} // namespace tarnwick::fakecloud
