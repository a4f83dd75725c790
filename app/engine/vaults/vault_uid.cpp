#include "app/engine/vaults/vault_uid.h"

namespace tarnwick {

QString VaultUID::forGoogleAccount(const QString& userID)
{
    QString kept;
    int count = 0;
    for (const uint scalar : userID.toUcs4()) {
        if (count == maximumGoogleAccountLength)
            break;
        if (scalar == u'_' || QChar::isLetterOrNumber(char32_t(scalar)) || QChar::isMark(char32_t(scalar))) {
            const char32_t character = scalar;
            kept.append(QString::fromUcs4(&character, 1));
            ++count;
        }
    }
    return kept.isEmpty() ? legacyGoogle : googlePrefix + kept;
}

bool VaultUID::isRealGoogleVault(const QString& vaultUID)
{
    return vaultUID.startsWith(googlePrefix) && vaultUID != legacyGoogle;
}

QString VaultUID::shortened(const QString& text)
{
    QList<uint> scalars = text.toUcs4();
    if (scalars.size() <= 6)
        return text;
    const QList<uint> head = scalars.mid(0, 3);
    const QList<uint> tail = scalars.mid(scalars.size() - 3);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) + QStringLiteral("…")
        + QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

std::optional<StorageProviderIdentifier> vaultProvider(const QString& vaultUID)
{
    if (vaultUID.isEmpty())
        return std::nullopt;
    if (vaultUID.startsWith(QStringLiteral("google_drive")))
        return StorageProviderIdentifier::googleDrive;
    if (vaultUID.startsWith(VaultUID::boxPrefix))
        return StorageProviderIdentifier::box;
    if (vaultUID.startsWith(VaultUID::dropboxPrefix))
        return StorageProviderIdentifier::dropbox;
    return std::nullopt;
}

} // namespace tarnwick
