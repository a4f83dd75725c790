#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace tarnwick::fakecloud {

// Dropbox's "content_hash": the SHA-256 of the concatenated SHA-256 digests of the content's 4 MiB blocks (the last
// block may be shorter; empty content has no block at all). Bytes are added in order, in pieces of any size.
class DropboxContentHasher {
public:
    static constexpr int64_t blockSize = 4 * 1024 * 1024;

    DropboxContentHasher();
    void add(const char* data, size_t length);
    // The digests of the blocks completed so far, the partial last one included; adding may go on afterwards only
    // when the content so far ends on a block boundary.
    QByteArray blockDigests();
    // Lower-case hex of the content hash of everything added.
    QString hex();

    // The SHA-256 of one block.
    static QByteArray blockDigest(const char* data, size_t length);
    // The content hash from the digests of all blocks in order.
    static QString combine(const QByteArray& blockDigests);

private:
    void closeBlock();

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_block;
    int64_t m_inBlock = 0;
    QByteArray m_digests;
};

} // namespace tarnwick::fakecloud
