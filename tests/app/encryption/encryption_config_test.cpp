#include "app/encryption/encryption_config.h"

#include "core/decoding_error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

const char* const validDocument = R"({
    "version": 1,
    "salt": "c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ=",
    "kdfParams": { "algorithm": "PBKDF2-SHA512", "rounds": 350000, "keySize": 256 },
    "encryptedMasterKey": "AAAA",
    "recoveryMasterKey": "BBBB",
    "checkHash": "CCCC"
})";

QByteArray withReplaced(const char* from, const char* to)
{
    return QByteArray(validDocument).replace(from, to);
}

} // namespace

TEST(EncryptionConfig, EncodesAndDecodesEveryMember)
{
    const EncryptionConfig config = EncryptionConfig::decode(validDocument);
    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.kdfParams, (KDFParams { QStringLiteral("PBKDF2-SHA512"), 350000, 256 }));
    EXPECT_EQ(config.checkHash, u"CCCC");
    EXPECT_EQ(EncryptionConfig::decode(config.encoded()), config);
    EXPECT_TRUE(config.encoded().contains("\n    \"checkHash\": \"CCCC\"")) << "pretty-printed";
}

TEST(EncryptionConfig, DecodingNeedsEveryMemberOfItsTypeButToleratesOthersAndAnyValues)
{
    struct Case {
        const char* name;
        QByteArray document;
        bool decodes;
    };
    const std::vector<Case> cases {
        { "no checkHash", withReplaced(",\n    \"checkHash\": \"CCCC\"", ""), false },
        { "rounds as a string", withReplaced("\"rounds\": 350000", "\"rounds\": \"350000\""), false },
        { "null salt", withReplaced("\"salt\": \"c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ=\"", "\"salt\": null"),
            false },
        { "no kdfParams",
            withReplaced("\"kdfParams\": { \"algorithm\": \"PBKDF2-SHA512\", \"rounds\": 350000, "
                         "\"keySize\": 256 },",
                ""),
            false },
        { "fractional version", withReplaced("\"version\": 1", "\"version\": 1.5"), false },
        { "an array", "[]", false },
        { "not JSON", "{", false },
        { "an extra member", withReplaced("\"version\": 1", "\"version\": 1, \"note\": \"hi\""), true },
        { "version 2", withReplaced("\"version\": 1", "\"version\": 2"), true },
        { "another algorithm", withReplaced("PBKDF2-SHA512", "scrypt"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool decoded = true;
        try {
            EncryptionConfig::decode(c.document);
        } catch (const DecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes);
    }
}
