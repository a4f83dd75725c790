#pragma once

#include <QByteArray>

#include <optional>

namespace tarnwick::test {

// AES-256-GCM over a whole buffer in one call, straight on the library and apart from the product's own cipher
// code: the independent reference the file converters are checked against. Answers ciphertext ‖ tag.
QByteArray oneShotSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext);
// The plaintext, or nullopt when the tag does not verify.
std::optional<QByteArray> oneShotOpen(
    const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertextAndTag);

} // namespace tarnwick::test
