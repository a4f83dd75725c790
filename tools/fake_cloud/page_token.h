#pragma once

#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

// Opaque page tokens: the offset of the next page, bound to the query that produced it so that a token is refused
// when it comes back with another query.
namespace pageToken {

QString make(qint64 offset, const QString& queryKey);
// The offset, or nullopt when the token is malformed or belongs to another query.
std::optional<qint64> read(const QString& token, const QString& queryKey);

} // namespace pageToken

} // namespace tarnwick::fakecloud
