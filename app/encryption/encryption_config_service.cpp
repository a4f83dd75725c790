#include "app/encryption/encryption_config_service.h"

#include "core/error.h"
#include "core/json_object_reader.h"

#include <QJsonArray>

namespace tarnwick {

EncryptionConfigService::DriveList EncryptionConfigService::DriveList::decode(const QByteArray& data)
{
    const JsonObjectReader reader(JsonObjectReader::parseObject(data));
    DriveList list;
    for (const QJsonValue& file : reader.requiredArray(QStringLiteral("files")))
        list.files.append(File { JsonObjectReader::fromValue(file).requiredString(QStringLiteral("id")) });
    return list;
}

EncryptionConfigService& EncryptionConfigService::shared()
{
    static EncryptionConfigService* instance = new EncryptionConfigService();
    return *instance;
}

void EncryptionConfigService::setStore(StorageProviderIdentifier provider, std::shared_ptr<EncryptionConfigStore> store)
{
    const std::lock_guard lock(m_mutex);
    m_stores[static_cast<size_t>(provider.value())] = std::move(store);
}

std::shared_ptr<EncryptionConfigStore> EncryptionConfigService::store(StorageProviderIdentifier provider) const
{
    const std::lock_guard lock(m_mutex);
    std::shared_ptr<EncryptionConfigStore> found = m_stores[static_cast<size_t>(provider.value())];
    if (!found)
        throw Error(QString::fromLatin1(errorDomain), 400,
            QStringLiteral("The encryption configuration cannot be kept in %1 by this version of Tarnwick")
                .arg(provider.displayName()));
    return found;
}

QCoro::Task<void> EncryptionConfigService::uploadConfig(
    StorageProviderIdentifier provider, EncryptionConfig config, EncryptionConfigStore::Access access)
{
    // Held for the whole request, so a store replaced meanwhile stays alive until its call ends.
    const std::shared_ptr<EncryptionConfigStore> target = store(provider);
    auto uploading = target->upload(std::move(config), std::move(access));
    co_await std::move(uploading);
}

QCoro::Task<EncryptionConfig> EncryptionConfigService::fetchConfig(
    StorageProviderIdentifier provider, EncryptionConfigStore::Access access)
{
    const std::shared_ptr<EncryptionConfigStore> source = store(provider);
    auto fetching = source->fetch(std::move(access));
    co_return co_await std::move(fetching);
}

QCoro::Task<void> EncryptionConfigService::uploadConfigToDrive(EncryptionConfig config, QString accessToken)
{
    auto uploading = uploadConfig(StorageProviderIdentifier::googleDrive, std::move(config),
        EncryptionConfigStore::Access { std::move(accessToken), std::nullopt });
    co_await std::move(uploading);
}

QCoro::Task<EncryptionConfig> EncryptionConfigService::fetchConfigFromDrive(QString accessToken)
{
    auto fetching = fetchConfig(
        StorageProviderIdentifier::googleDrive, EncryptionConfigStore::Access { std::move(accessToken), std::nullopt });
    co_return co_await std::move(fetching);
}

QCoro::Task<void> EncryptionConfigService::uploadConfigToDropbox(EncryptionConfig config, QString accessToken)
{
    auto uploading = uploadConfig(StorageProviderIdentifier::dropbox, std::move(config),
        EncryptionConfigStore::Access { std::move(accessToken), std::nullopt });
    co_await std::move(uploading);
}

QCoro::Task<EncryptionConfig> EncryptionConfigService::fetchConfigFromDropbox(QString accessToken)
{
    auto fetching = fetchConfig(
        StorageProviderIdentifier::dropbox, EncryptionConfigStore::Access { std::move(accessToken), std::nullopt });
    co_return co_await std::move(fetching);
}

} // namespace tarnwick
