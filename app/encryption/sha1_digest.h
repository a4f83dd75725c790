#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_md_ctx_st;

namespace tarnwick {

// SHA-1 over bytes fed in any number of pieces, through the crypto library, which uses the processor's SHA or
// vector instructions where it has them (several times the speed of QCryptographicHash on the same machine). For the
// content digests cloud providers ask for, never for anything secret.
//
// Throws CipherError::underlyingFailure when the library refuses (it never does for SHA-1 on a working install).
class Sha1Digest {
public:
    static constexpr qsizetype size = 20;

    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    void addData(QByteArrayView bytes);
    // The 20-byte digest of everything added so far; more may be added afterwards.
    QByteArray result() const;

    static QByteArray hash(QByteArrayView bytes);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

} // namespace tarnwick
