#pragma once

#include <QString>

#include <string>

namespace tarnwick::fakecloud {

class Exchange;

// Drive's JSON error shape: {"error": {"errors": [{"domain", "reason", "message", "location", "locationType"}],
// "code", "message"}}.
namespace driveErrors {

void write(Exchange& exchange, int status, const QString& reason, const QString& message, const QString& location = {},
    const QString& locationType = {}, const QString& domain = {});

// The error writer for injected faults: the reason given, or the one Drive uses for that status.
void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message);

void notFound(Exchange& exchange, const QString& fileId);
void revisionNotFound(Exchange& exchange, const QString& revisionId);
// 400 "Invalid Value" on a query parameter.
void invalidValue(Exchange& exchange, const QString& parameter, const QString& message = {});
void invalidFields(Exchange& exchange, const QString& field);
void badRequest(Exchange& exchange, const QString& message);
void parseError(Exchange& exchange);
void fieldNotWritable(Exchange& exchange, const QString& message = {});
void missingCredentials(Exchange& exchange);
void invalidCredentials(Exchange& exchange);
void insufficientPermissions(Exchange& exchange);
void storageQuotaExceeded(Exchange& exchange);

} // namespace driveErrors

} // namespace tarnwick::fakecloud
