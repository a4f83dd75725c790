#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/crypto_service.h"

#include "tests/app/encryption/encryption_test_fixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;
using test::fromHex;

namespace {

struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};

// The published AES-256 GCM test vectors without associated data (McGrew and Viega, cases 13 to 15).
const std::vector<GcmVector> gcmVectors {
    { "case 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
        "530f8afbc74536b9a963b4f1c4cb738b" },
    { "case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
        "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919" },
    { "case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
        "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
        "b094dac5d93471bdec1a502270e3cc6c" },
};

template <typename Fn> CipherError::Case cipherErrorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const CipherError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no CipherError thrown";
    return CipherError::Case::underlyingFailure;
}

template <typename Fn> bool throwsKdfFailed(Fn&& fn)
{
    try {
        fn();
    } catch (const CryptoError& error) {
        return error.errorCase() == CryptoError::Case::kdfFailed;
    }
    return false;
}

const SymmetricKey someKey(QByteArray(32, '\x42'));
const SymmetricKey otherKey(QByteArray(32, '\x43'));

} // namespace

TEST(AesGcm, MatchesThePublishedVectorsWhateverTheSplitOfTheInput)
{
    for (const GcmVector& vector : gcmVectors) {
        SCOPED_TRACE(vector.name);
        const SymmetricKey key(fromHex(vector.key));
        const QByteArray plaintext = fromHex(vector.plaintext);
        for (qsizetype split : { qsizetype(0), qsizetype(1), plaintext.size() / 2, plaintext.size() }) {
            if (split > plaintext.size())
                continue;
            AesGcmStream stream(AesGcmStream::Direction::encrypt, key, fromHex(vector.nonce));
            QByteArray out(plaintext.size(), '\0');
            stream.update(plaintext.constData(), split, out.data());
            stream.update(plaintext.constData() + split, plaintext.size() - split, out.data() + split);
            EXPECT_EQ(out.toHex(), QByteArray(vector.ciphertext));
            EXPECT_EQ(stream.finishEncrypt().toHex(), QByteArray(vector.tag));
        }

        // The same vector as a sealed box opens to the plaintext.
        const QByteArray box = fromHex(vector.nonce) + fromHex(vector.ciphertext) + fromHex(vector.tag);
        EXPECT_EQ(CryptoService().open(box, key), plaintext);
    }
}

TEST(AesGcm, RefusesMoreThanOneMessageMayCarryBeforeTouchingTheData)
{
    AesGcmStream stream(AesGcmStream::Direction::encrypt, someKey, QByteArray(12, '\0'));
    EXPECT_EQ(cipherErrorOf([&] { stream.update(nullptr, AesGcmStream::maximumMessageLength + 1, nullptr); }),
        CipherError::Case::messageTooLong);
    EXPECT_EQ(AesGcmStream::maximumMessageLength, 68719476704);
}

TEST(CryptoService, SealedBoxIsNonceCiphertextTagAndOpensBack)
{
    const CryptoService crypto;
    const QByteArray empty = crypto.seal(QByteArray(), someKey);
    EXPECT_EQ(empty.size(), 28);
    EXPECT_EQ(crypto.open(empty, someKey), QByteArray());

    const QByteArray plaintext("attack at dawn");
    const QByteArray first = crypto.seal(plaintext, someKey);
    const QByteArray second = crypto.seal(plaintext, someKey);
    EXPECT_EQ(first.size(), plaintext.size() + 28);
    EXPECT_NE(first.left(12), second.left(12)) << "every seal takes a new nonce";
    EXPECT_EQ(crypto.open(first, someKey), plaintext);
    EXPECT_EQ(crypto.open(second, someKey), plaintext);
}

TEST(CryptoService, OpeningRefusesShortBoxesOtherKeysAndAnyChangedByte)
{
    const CryptoService crypto;
    const QByteArray box = crypto.seal(QByteArray("sixteen byte msg"), someKey);

    EXPECT_EQ(cipherErrorOf([&] { crypto.open(box.left(27), someKey); }), CipherError::Case::incorrectParameterSize);
    EXPECT_EQ(cipherErrorOf([&] { crypto.open(box, otherKey); }), CipherError::Case::authenticationFailure);
    for (qsizetype i = 0; i < box.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray damaged = box;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_EQ(cipherErrorOf([&] { crypto.open(damaged, someKey); }), CipherError::Case::authenticationFailure);
    }
    EXPECT_EQ(cipherErrorOf([&] { crypto.seal(QByteArray("x"), SymmetricKey(QByteArray(16, 'k'))); }),
        CipherError::Case::incorrectKeySize);
}

TEST(CryptoService, DerivesThePublishedPbkdf2HmacSha512Keys)
{
    struct Case {
        const char* password;
        const char* salt;
        qint64 rounds;
        const char* derived; // 64 bytes
    };
    const std::vector<Case> cases {
        { "password", "salt", 1,
            "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce" },
        { "password", "salt", 2,
            "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
            "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e" },
        { "password", "salt", 4096,
            "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
            "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5" },
        { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
            "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8" },
    };
    const CryptoService crypto;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounds);
        const QByteArray expected = fromHex(c.derived);
        EXPECT_EQ(crypto.deriveKey(QString::fromLatin1(c.password), c.salt, c.rounds, 32).bytes(), expected.left(32));
        EXPECT_EQ(crypto.deriveKey(QString::fromLatin1(c.password), c.salt, c.rounds, 64).bytes(), expected);
    }
}

TEST(CryptoService, DerivationIsDeterministicAndSensitiveToEveryInput)
{
    const CryptoService crypto;
    const QByteArray salt(32, '\x07');
    const QByteArray key = crypto.deriveKey(QStringLiteral("correct horse"), salt, 1000, 32).bytes();
    EXPECT_EQ(crypto.deriveKey(QStringLiteral("correct horse"), salt, 1000, 32).bytes(), key);
    EXPECT_NE(crypto.deriveKey(QStringLiteral("correct hors3"), salt, 1000, 32).bytes(), key);
    QByteArray otherSalt = salt;
    otherSalt[31] = '\x08';
    EXPECT_NE(crypto.deriveKey(QStringLiteral("correct horse"), otherSalt, 1000, 32).bytes(), key);
    EXPECT_EQ(crypto.deriveKey(QString(), salt, 1000, 32).size(), 32) << "an empty text is a valid secret";
    // No normalisation: the composed and decomposed forms of "é" are different secrets.
    EXPECT_NE(crypto.deriveKey(QStringLiteral("caf\u00e9"), salt, 1000, 32).bytes(),
        crypto.deriveKey(QStringLiteral("cafe\u0301"), salt, 1000, 32).bytes());
}

TEST(CryptoService, DerivationRefusesWhatCannotBeHandedToPbkdf2)
{
    const CryptoService crypto;
    const QByteArray salt(32, '\x07');
    for (qint64 rounds : { qint64(0), qint64(-1), qint64(4294967296) }) {
        SCOPED_TRACE(rounds);
        EXPECT_TRUE(throwsKdfFailed([&] { crypto.deriveKey(QStringLiteral("pw"), salt, rounds, 32); }));
    }
    EXPECT_TRUE(throwsKdfFailed([&] { crypto.deriveKey(QStringLiteral("pw"), salt, 1, 0); }));
    const QString loneSurrogate = QString(QChar(0xd800)) + u'x';
    EXPECT_TRUE(throwsKdfFailed([&] { crypto.deriveKey(loneSurrogate, salt, 1, 32); }))
        << "a text without a UTF-8 form";
}

TEST(CryptoService, RandomBytesAndSha256)
{
    const CryptoService crypto;
    const QByteArray first = crypto.randomBytes(32);
    EXPECT_EQ(first.size(), 32);
    EXPECT_NE(crypto.randomBytes(32), first);
    EXPECT_EQ(crypto.randomBytes(0).size(), 0);

    EXPECT_EQ(CryptoService::sha256(QByteArray()).toHex(),
        QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(CryptoService::sha256(QByteArray("abc")).toHex(),
        QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
