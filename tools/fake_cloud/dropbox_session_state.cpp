#include "tools/fake_cloud/dropbox_session_state.h"

#include "tools/fake_cloud/decimal_number.h"

namespace tarnwick::fakecloud {

QJsonObject DropboxSessionState::toJson() const
{
    QJsonObject blocks;
    for (const auto& [index, digest] : blockDigests)
        blocks.insert(QString::number(index), QString::fromLatin1(digest.toHex()));
    return { { QStringLiteral("concurrent"), concurrent }, { QStringLiteral("closed"), closed },
        { QStringLiteral("length"), length }, { QStringLiteral("blocks"), blocks },
        { QStringLiteral("assembledBlobId"), assembledBlobId }, { QStringLiteral("assembledHash"), assembledHash } };
}

DropboxSessionState DropboxSessionState::fromJson(const QJsonObject& json)
{
    DropboxSessionState state;
    state.concurrent = json.value(QStringLiteral("concurrent")).toBool();
    state.closed = json.value(QStringLiteral("closed")).toBool();
    state.length = json.value(QStringLiteral("length")).toInteger();
    const QJsonObject blocks = json.value(QStringLiteral("blocks")).toObject();
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (const std::optional<qint64> index = parseDecimal<qint64>(it.key().toStdString()))
            state.blockDigests[*index] = QByteArray::fromHex(it.value().toString().toLatin1());
    }
    state.assembledBlobId = json.value(QStringLiteral("assembledBlobId")).toString();
    state.assembledHash = json.value(QStringLiteral("assembledHash")).toString();
    return state;
}

bool DropboxSessionState::complete() const
{
    const qint64 blocks = (length + blockSize - 1) / blockSize;
    if (static_cast<qint64>(blockDigests.size()) != blocks)
        return false;
    return blocks == 0 || blockDigests.rbegin()->first == blocks - 1;
}

qint64 DropboxSessionState::heldEnd() const
{
    return blockDigests.empty() ? 0 : (blockDigests.rbegin()->first + 1) * blockSize;
}

} // namespace tarnwick::fakecloud
