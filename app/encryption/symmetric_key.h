#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace tarnwick {

// Key material that is wiped from memory when it goes away. Kept out of QByteArray on purpose: implicit sharing
// would leave copies behind that a wipe cannot reach.
class SymmetricKey {
public:
    static constexpr qsizetype size256 = 32;

    // A new 256-bit key from the system's secure random generator.
    static SymmetricKey generate();

    explicit SymmetricKey(QByteArrayView bytes);
    SymmetricKey(const SymmetricKey& other);
    SymmetricKey(SymmetricKey&& other) noexcept;
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey();

    const unsigned char* data() const { return m_bytes.data(); }
    qsizetype size() const { return static_cast<qsizetype>(m_bytes.size()); }

    // A copy of the raw bytes, for the keychain; the caller wipes it with wipeBytes() when done.
    QByteArray bytes() const;

private:
    void wipe();

    std::vector<unsigned char> m_bytes;
};

// Overwrites the bytes of `bytes` (detaching it first if shared) and empties it.
void wipeBytes(QByteArray& bytes);

// Wipes a byte array holding key material on every way out of a scope.
class ScopedWipe {
public:
    explicit ScopedWipe(QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    ~ScopedWipe() { wipeBytes(m_bytes); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    QByteArray& m_bytes;
};

} // namespace tarnwick
