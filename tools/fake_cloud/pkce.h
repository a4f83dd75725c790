#pragma once

#include <QString>

namespace tarnwick::fakecloud {

// Proof Key for Code Exchange (RFC 7636) on the authorization server's side.
namespace pkce {

// 43 to 128 characters of [A-Z] / [a-z] / [0-9] / "-" / "." / "_" / "~": the form of both the verifier and an
// S256 or plain challenge.
bool isWellFormed(const QString& value);
bool isSupportedMethod(const QString& method); // "S256" or "plain"
// BASE64URL(SHA256(ASCII(verifier))) without padding.
QString s256Challenge(const QString& verifier);
// Whether `verifier` answers `challenge` made with `method`.
bool verify(const QString& verifier, const QString& challenge, const QString& method);

} // namespace pkce

} // namespace tarnwick::fakecloud
