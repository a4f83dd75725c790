#pragma once

#include <QString>

#include <openssl/evp.h>

#include <memory>

namespace tarnwick::fakecloud {

// An incremental MD5 (the checksum Drive reports as "md5Checksum").
class ContentDigest {
public:
    ContentDigest();
    void add(const char* data, size_t length);
    // Lower-case hex of what was added so far; adding may go on afterwards.
    QString hex() const;
    void restart();

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

} // namespace tarnwick::fakecloud
