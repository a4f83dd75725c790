#include "app/encryption/recovery_phrase.h"

#include "app/encryption/crypto_service.h"

#include <cstring>

namespace tarnwick {

namespace {

constexpr int phraseLength = 24;
constexpr quint64 wordCount = 120;
// 2^64 mod 120: low halves below this would make the high half land on the first indices slightly more often.
constexpr quint64 rejectionBound = (~quint64(0) % wordCount + 1) % wordCount;
static_assert(rejectionBound == 16);

quint64 secureRandom64()
{
    const QByteArray bytes = CryptoService().randomBytes(sizeof(quint64));
    quint64 value = 0;
    std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

} // namespace

const QStringList& recoveryWordList()
{
    static const QStringList words {
        // clang-format off
        "anchor", "apple", "arrow", "autumn", "badge", "bamboo", "banana", "basket", "beach", "blanket", "bottle",
        "bridge", "bucket", "cabin", "cactus", "camera", "candle", "canyon", "carpet", "carrot", "castle", "cherry",
        "circle", "cloud", "copper", "cotton", "daisy", "desert", "dinner", "dolphin", "dragon", "drum", "eagle",
        "elbow", "engine", "falcon", "feather", "forest", "fossil", "frog", "garden", "giraffe", "grape", "guitar",
        "hammer", "helmet", "honey", "horizon", "island", "ivory", "jacket", "jelly", "jungle", "kettle", "kitten",
        "koala", "ladder", "lantern", "lemon", "lizard", "lobster", "magnet", "mango", "marble", "meadow", "mirror",
        "monkey", "napkin", "needle", "noodle", "ocean", "olive", "orange", "orbit", "otter", "paddle", "palace",
        "panda", "pencil", "pepper", "piano", "pillow", "planet", "pocket", "puzzle", "quartz", "quilt", "rabbit",
        "radio", "rainbow", "ribbon", "river", "rocket", "saddle", "salmon", "sandal", "shadow", "silver", "spider",
        "spoon", "statue", "sunset", "tablet", "teapot", "tiger", "tomato", "tunnel", "turtle", "unicorn", "valley",
        "velvet", "violin", "volcano", "wagon", "walnut", "window", "winter", "wizard", "zebra", "zipper",
        // clang-format on
    };
    Q_ASSERT(quint64(words.size()) == wordCount);
    return words;
}

int detail::drawRecoveryWordIndex(const std::function<quint64()>& nextRandom64)
{
    for (;;) {
        const unsigned __int128 product = static_cast<unsigned __int128>(nextRandom64()) * wordCount;
        if (static_cast<quint64>(product) >= rejectionBound)
            return static_cast<int>(product >> 64);
    }
}

QStringList generateRecoveryPhrase()
{
    const QStringList& words = recoveryWordList();
    QStringList phrase;
    phrase.reserve(phraseLength);
    for (int i = 0; i < phraseLength; ++i)
        phrase.append(words.at(detail::drawRecoveryWordIndex(secureRandom64)));
    return phrase;
}

} // namespace tarnwick
