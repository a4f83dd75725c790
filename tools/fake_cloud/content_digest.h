#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>

namespace tarnwick::fakecloud {

// An incremental content digest: MD5 (the checksum Drive reports as "md5Checksum") or SHA-1 (Box's "sha1" and its
// "Digest: sha=…" headers).
class ContentDigest {
public:
    enum class Algorithm { Md5, Sha1 };

    explicit ContentDigest(Algorithm algorithm = Algorithm::Md5);
    void add(const char* data, size_t length);
    // The digest of what was added so far; adding may go on afterwards.
    QByteArray bytes() const;
    // Lower-case hex of bytes().
    QString hex() const;
    void restart();

private:
    Algorithm m_algorithm;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

} // namespace tarnwick::fakecloud
