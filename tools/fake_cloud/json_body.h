#pragma once

#include "tools/fake_cloud/exchange.h"

#include <QJsonObject>

#include <optional>

namespace tarnwick::fakecloud {

// The request body as a JSON object. An empty body is an empty object; nullopt when the body is not a JSON object
// (or was cut off).
std::optional<QJsonObject> readJsonObject(Exchange& exchange, size_t limit = 8 * 1024 * 1024);

// A control API reply for a bad request: {"error": {"code": status, "message": …}}.
void respondControlError(Exchange& exchange, int status, const QString& message);

} // namespace tarnwick::fakecloud
