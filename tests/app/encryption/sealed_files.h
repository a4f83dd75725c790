#pragma once

#include "tests/app/encryption/one_shot_gcm.h"

#include <QByteArray>
#include <QString>

namespace tarnwick::test {

// What the decryption tests share: the keyring service, a master key, and files sealed without the product's
// converter.
inline const QString encryptionServiceName = QStringLiteral("com.quorvane.Tarnwick.encryption");
inline const QByteArray testMasterKey
    = QByteArray::fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");

// An encrypted file made without the product's converter: header, nonce, then one AES-GCM seal of the whole body.
inline QByteArray independentlyEncrypted(const QByteArray& plaintext, const QByteArray& key = testMasterKey)
{
    const QByteArray nonce = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");
    return QByteArray("TRNWK\x01") + nonce + oneShotSeal(key, nonce, plaintext);
}

// A body of several stream chunks that differs at every offset.
inline QByteArray largeBody(qsizetype size = 2 * 1024 * 1024 + 1000)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
}

} // namespace tarnwick::test
