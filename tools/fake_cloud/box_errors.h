#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>

namespace tarnwick::fakecloud {

class Exchange;

namespace box {

// A refusal in Box's error shape: {"type": "error", "status", "code", "message", "context_info", "help_url",
// "request_id"}.
struct Problem {
    int status = 400;
    QString code;
    QString message;
    QJsonObject contextInfo;

    void report(Exchange& exchange) const;
};

void writeError(
    Exchange& exchange, int status, const QString& code, const QString& message, const QJsonObject& contextInfo = {});
// The error writer for injected faults: the reason given as the code, or the one Box uses for that status.
void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message);
// 401 for a missing, unknown or expired bearer token, with Box's "WWW-Authenticate" header.
void writeUnauthorized(Exchange& exchange);

Problem notFound(const QString& message = QStringLiteral("Not Found"));
Problem badRequest(const QString& message, const QString& code = QStringLiteral("bad_request"));
// 409 "item_name_in_use"; `conflicts` is what Box puts under "context_info": one object for uploads, an array for
// folders and copies.
Problem itemNameInUse(const QJsonValue& conflicts);
Problem storageLimitExceeded();
Problem preconditionFailed();
Problem accessDenied();

} // namespace box

} // namespace tarnwick::fakecloud
