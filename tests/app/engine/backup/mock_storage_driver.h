#pragma once

#include "app/engine/interfaces/storage_driver.h"
#include "core/sleeper.h"
#include "core/storage/mock_storage_provider.h"
#include "core/storage/mock_token_provider.h"
#include "tests/support/run_task.h"

#include <QFileInfo>
#include <QStringList>

#include <chrono>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace tarnwick::test {

// A provider driver over the in-memory mock account, standing in for Dropbox or Box: it records what it was asked
// and can be told to fail single operations.
class MockStorageDriver final : public StorageDriver {
public:
    struct Upload {
        QString name;
        QString parentID;
        std::optional<QString> existingFileID;
        std::optional<QString> etag;
    };

    explicit MockStorageDriver(StorageProviderIdentifier provider = StorageProviderIdentifier::dropbox)
        : m_provider(provider)
    {
    }

    MockStorageProvider mock;
    bool signedIn = true;
    std::optional<QString> storedRootID;
    // Thrown by the next listing, existence check, name search or uploads (each cleared once thrown).
    std::exception_ptr listFailure;
    std::exception_ptr validateFailure;
    std::exception_ptr findChildFailure;
    std::exception_ptr uploadFailure;
    int uploadFailuresLeft = 0;
    // Folder names whose lookup throws.
    QStringList failingFolderNames;
    std::vector<Upload> uploads;
    QStringList createdFolders;
    // Waits of every upload before it completes, each followed by a progress report; a cancelled upload stops.
    std::vector<std::chrono::milliseconds> uploadPauses;

    StorageProviderIdentifier providerID() const override { return m_provider; }
    QString displayName() const override { return m_provider.displayName(); }
    StorageProviderCapabilities capabilities() const override { return {}; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override
    {
        co_return signedIn ? std::shared_ptr<TokenProvider>(std::make_shared<MockTokenProvider>())
                           : std::shared_ptr<TokenProvider>();
    }
    QCoro::Task<bool> isSignedIn() override { co_return signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> rootFolderID() override
    {
        // QCoro moves what co_return names; a member must be copied first.
        std::optional<QString> stored = storedRootID;
        co_return stored;
    }

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override
    {
        uploads.push_back(Upload { name.value_or(QFileInfo(filePath).fileName()), parentID, existingFileID, etag });
        if (uploadFailuresLeft > 0) {
            --uploadFailuresLeft;
            std::rethrow_exception(uploadFailure);
        }
        for (size_t index = 0; index < uploadPauses.size(); ++index) {
            TimerSleeper timer;
            auto waiting = timer.sleepCancellable(uploadPauses[index], cancellation);
            co_await std::move(waiting);
            if (cancellation.isCancelled())
                throw std::runtime_error("upload cancelled");
            if (progress)
                progress(static_cast<double>(index + 1) / static_cast<double>(uploadPauses.size() + 1));
        }
        co_return co_await mock.uploadFile(
            filePath, parentID, tokenProvider, progress, existingFileID, etag, name, cancellation);
    }
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        createdFolders << name;
        co_return co_await mock.createFolder(name, parentID, tokenProvider);
    }
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        if (validateFailure)
            std::rethrow_exception(std::exchange(validateFailure, nullptr));
        co_return co_await mock.validate(remoteID, tokenProvider);
    }
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        if (listFailure) {
            const std::exception_ptr failure = std::exchange(listFailure, nullptr);
            std::rethrow_exception(failure);
        }
        co_return co_await mock.listChildren(parentID, tokenProvider);
    }
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        co_await mock.deleteItem(remoteID, tokenProvider);
    }
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override
    {
        co_await mock.downloadFile(fileID, destinationPath, revisionID, tokenProvider, progress);
    }
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        if (failingFolderNames.contains(name))
            throw std::runtime_error("folder lookup refused");
        co_return co_await mock.findFolder(name, parentID, tokenProvider);
    }
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        if (findChildFailure)
            std::rethrow_exception(std::exchange(findChildFailure, nullptr));
        co_return co_await mock.findChild(name, parentID, tokenProvider);
    }
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        co_return co_await mock.metadata(fileID, tokenProvider);
    }
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override
    {
        co_return co_await mock.copyFolder(sourceFolderID, targetParentID, tokenProvider);
    }
    QCoro::Task<bool> isInAppDataFolder(QString, std::shared_ptr<TokenProvider>) override { co_return false; }

    // The names of the folder's direct children, sorted.
    QStringList childNames(const std::optional<QString>& parentID)
    {
        QStringList names;
        for (const ProviderItem& item : runTask(mock.listChildren(parentID, nullptr)))
            names << item.name;
        names.sort();
        return names;
    }

private:
    StorageProviderIdentifier m_provider;
};

} // namespace tarnwick::test
