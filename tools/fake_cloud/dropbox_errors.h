#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace tarnwick::fakecloud {

class Exchange;

// Dropbox's error answers: 400 with a plain-text explanation of a malformed request, 401 with an authentication error
// object, 409 with the route's own error object, 429 with a rate-limit object, 5xx as plain text. The JSON errors
// carry "error_summary" (the chain of union tags, "path/not_found/...") next to "error".
namespace dropboxErrors {

// 400 `Error in call to API function "files/…": <detail>`.
void badRequest(Exchange& exchange, const QString& detail);

// A union value from its chain of tags: {"path", "not_found"} gives {".tag": "path", "path": {".tag": "not_found"}};
// `leaf` adds fields to the innermost member (a struct member such as "correct_offset").
QJsonObject tagged(const QStringList& tags, const QJsonObject& leaf = {});
// The chain of tags of an error value joined with "/", followed by "/...".
QString summaryOf(const QJsonObject& error);

// 409 with the route's error value.
void routeError(Exchange& exchange, const QJsonObject& error);
// 401: "invalid_access_token", "expired_access_token", "missing_scope" (with `extra` naming the scope), …
void authError(Exchange& exchange, const QString& tag, const QJsonObject& extra = {});

// The error writer for injected faults: for 401, 403 and 409 `reason` is the error's chain of tags
// ("path/not_found"), for 429 the rate-limit reason; 400 and 5xx answer `message` as text.
void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message);

} // namespace dropboxErrors

} // namespace tarnwick::fakecloud
