#include "tools/fake_cloud/ids.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tarnwick::fakecloud {

namespace {
std::vector<unsigned char> randomBytes(int count)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    if (RAND_bytes(bytes.data(), count) != 1)
        throw std::runtime_error("the random generator failed");
    return bytes;
}
} // namespace

QString randomId(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString id;
    id.reserve(length);
    for (const unsigned char byte : randomBytes(length))
        id.append(QLatin1Char(alphabet[byte & 63]));
    return id;
}

QString randomHex(int bytes)
{
    const std::vector<unsigned char> raw = randomBytes(bytes);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())).toHex());
}

} // namespace tarnwick::fakecloud
