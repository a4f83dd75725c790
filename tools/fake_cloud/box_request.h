#pragma once

#include "tools/fake_cloud/box_errors.h"

#include <QJsonObject>

#include <optional>

namespace tarnwick::fakecloud {

class Exchange;
struct CloudState;

// What the Box routes share in reading a request and answering a change.
namespace box {

// A whole-number query parameter, `fallback` when absent; nullopt, answered 400, when it is not one.
std::optional<qint64> queryNumber(Exchange& exchange, const char* name, qint64 fallback);
// The body as a JSON object (an empty body is an empty one); nullopt, answered 400, when it is not one.
std::optional<QJsonObject> readRequestJson(Exchange& exchange);
// Answers 200 with the resource, or 404 when there is none.
void answerFound(Exchange& exchange, const std::optional<QJsonObject>& resource);
// Answers a change of the tree: the problem when there is one; otherwise the state is marked for saving and `status`
// answered with `body` (none for 204).
void answerChange(Exchange& exchange, CloudState& state, const std::optional<Problem>& problem, int status,
    const QJsonObject& body = {});

} // namespace box

} // namespace tarnwick::fakecloud
