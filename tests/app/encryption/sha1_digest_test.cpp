#include "app/encryption/sha1_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tarnwick;

namespace {

struct Vector {
    const char* name;
    QByteArray message;
    const char* digestHex;
};

// The test messages published with the SHA-1 standard and in RFC 3174.
std::vector<Vector> publishedVectors()
{
    return {
        { "empty", QByteArray(), "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", QByteArray("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "448 bits", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { "896 bits",
            QByteArray(
                "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
                "opqrstnopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259" },
        { "a million a", QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        { "quick fox", QByteArray("The quick brown fox jumps over the lazy dog"),
            "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12" },
    };
}

} // namespace

TEST(Sha1Digest, PublishedVectorsInOnePieceAndInUnevenPieces)
{
    for (const Vector& v : publishedVectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Sha1Digest::hash(v.message).toHex(), QByteArray(v.digestHex));

        // Pieces of 1, 2, 3… bytes cross every block boundary somewhere.
        Sha1Digest pieces;
        qsizetype offset = 0;
        for (qsizetype length = 1; offset < v.message.size(); ++length) {
            pieces.addData(QByteArrayView(v.message).sliced(offset, std::min(length, v.message.size() - offset)));
            offset += length;
        }
        EXPECT_EQ(pieces.result().toHex(), QByteArray(v.digestHex));
    }
}

TEST(Sha1Digest, AResultLeavesTheDigestOpenForMoreData)
{
    Sha1Digest digest;
    digest.addData("ab");
    EXPECT_EQ(digest.result(), Sha1Digest::hash("ab"));
    EXPECT_EQ(digest.result(), Sha1Digest::hash("ab")) << "asking twice changed the digest";
    digest.addData("c");
    EXPECT_EQ(digest.result().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(digest.result().size(), Sha1Digest::size);
}
