#include "core/file_system_error.h"
#include "core/storage/mock_storage_provider.h"
#include "core/storage/mock_token_provider.h"
#include "core/storage/storage_error.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

QStringList ids(const QList<ProviderItem>& items)
{
    QStringList result;
    for (const ProviderItem& item : items)
        result.append(item.id);
    result.sort();
    return result;
}

class MockStorageProviderTest : public tarnwick::test::TempEnvironmentTest {
protected:
    std::shared_ptr<TokenProvider> tokens = std::make_shared<MockTokenProvider>();
    MockStorageProvider provider;

    QString createFolder(const QString& name, std::optional<QString> parent = std::nullopt)
    {
        return runTask(provider.createFolder(name, std::move(parent), tokens));
    }
    QList<ProviderItem> list(std::optional<QString> parent)
    {
        return runTask(provider.listChildren(std::move(parent), tokens));
    }
};

} // namespace

TEST(MockTokenProvider, AnswersTheSameTokenAndRefreshesWithoutFailing)
{
    MockTokenProvider tokens;
    const QString first = runTask(tokens.accessToken());
    runTask(tokens.refresh());
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(runTask(tokens.accessToken()), first);
}

TEST_F(MockStorageProviderTest, AFreshProviderKnowsNothing)
{
    EXPECT_TRUE(list(std::nullopt).isEmpty());
    EXPECT_FALSE(runTask(provider.validate(QStringLiteral("mock-1"), tokens)));
    EXPECT_THROW(runTask(provider.metadata(QStringLiteral("mock-1"), tokens)), StorageError);
    EXPECT_THROW(runTask(provider.deleteItem(QStringLiteral("mock-1"), tokens)), StorageError);
}

TEST_F(MockStorageProviderTest, FoldersGetSequentialIdsAndListUnderTheirParent)
{
    const QString a = createFolder(QStringLiteral("A"));
    const QString b = createFolder(QStringLiteral("B"), a);
    EXPECT_EQ(a, QStringLiteral("mock-1"));
    EXPECT_EQ(b, QStringLiteral("mock-2"));
    EXPECT_EQ(ids(list(std::nullopt)), QStringList { a });
    EXPECT_EQ(ids(list(a)), QStringList { b });
    EXPECT_EQ(runTask(provider.findFolder(QStringLiteral("B"), a, tokens)), b);
    EXPECT_FALSE(runTask(provider.findChild(QStringLiteral("B"), a, tokens)).has_value());
    const FileMetadata metadata = runTask(provider.metadata(b, tokens));
    EXPECT_TRUE(metadata.isFolder);
    EXPECT_TRUE(metadata.modifiedTime.has_value());
}

TEST_F(MockStorageProviderTest, UploadNamesAfterTheFileAndAReplacementKeepsIdAndParent)
{
    const QString a = createFolder(QStringLiteral("A"));
    createFolder(QStringLiteral("B"), a);
    std::vector<double> progress;
    const QString file = runTask(provider.uploadFile(
        env.path(QStringLiteral("never-read/report.pdf")), a, tokens,
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(file, QStringLiteral("mock-3"));
    EXPECT_EQ(progress, std::vector<double> { 1.0 });
    EXPECT_EQ(runTask(provider.findChild(QStringLiteral("report.pdf"), a, tokens)), file);

    const QString again = runTask(provider.uploadFile(env.path(QStringLiteral("x")), QStringLiteral("elsewhere"),
        tokens, nullptr, file, QStringLiteral("etag-1"), QStringLiteral("renamed.pdf")));
    EXPECT_EQ(again, file);
    EXPECT_EQ(runTask(provider.findChild(QStringLiteral("renamed.pdf"), a, tokens)), file);
    EXPECT_FALSE(runTask(provider.findChild(QStringLiteral("report.pdf"), a, tokens)).has_value());
    EXPECT_EQ(createFolder(QStringLiteral("next")), QStringLiteral("mock-4")); // no id was minted for the replacement
}

TEST_F(MockStorageProviderTest, DeletingAFolderLeavesItsChildrenBehind)
{
    const QString a = createFolder(QStringLiteral("A"));
    const QString b = createFolder(QStringLiteral("B"), a);
    runTask(provider.deleteItem(a, tokens));
    EXPECT_FALSE(runTask(provider.validate(a, tokens)));
    EXPECT_TRUE(runTask(provider.validate(b, tokens)));
    EXPECT_EQ(ids(list(a)), QStringList { b });
    EXPECT_THROW(runTask(provider.metadata(a, tokens)), StorageError);
}

TEST_F(MockStorageProviderTest, CopyingAFolderCopiesOnlyItsOwnEntry)
{
    const QString a = createFolder(QStringLiteral("A"));
    createFolder(QStringLiteral("B"), a);
    const QString target = createFolder(QStringLiteral("T"));
    const QString copy = runTask(provider.copyFolder(a, target, tokens));
    EXPECT_NE(copy, a);
    EXPECT_EQ(ids(list(target)), QStringList { copy });
    EXPECT_TRUE(list(copy).isEmpty());
    EXPECT_EQ(runTask(provider.metadata(copy, tokens)).name, QStringLiteral("A"));

    const QString file = runTask(
        provider.uploadFile(QStringLiteral("/f"), a, tokens, nullptr, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_THROW(runTask(provider.copyFolder(file, target, tokens)), StorageError);
    EXPECT_THROW(runTask(provider.copyFolder(QStringLiteral("mock-99"), target, tokens)), StorageError);
}

TEST_F(MockStorageProviderTest, DownloadWritesAnEmptyFileOnlyForAKnownId)
{
    const QString destination = env.path(QStringLiteral("download.bin"));
    tarnwick::test::writeFile(destination, "old content");
    EXPECT_THROW(runTask(provider.downloadFile(QStringLiteral("mock-1"), destination, std::nullopt, tokens, nullptr)),
        StorageError);
    EXPECT_EQ(tarnwick::test::readFile(destination), QByteArray("old content"));

    const QString file = runTask(provider.uploadFile(
        QStringLiteral("/a.txt"), QStringLiteral("p"), tokens, nullptr, std::nullopt, std::nullopt, std::nullopt));
    std::vector<double> progress;
    runTask(provider.downloadFile(
        file, destination, QStringLiteral("rev"), tokens, [&](double fraction) { progress.push_back(fraction); }));
    EXPECT_TRUE(QFile::exists(destination));
    EXPECT_EQ(QFile(destination).size(), 0);
    EXPECT_EQ(progress, std::vector<double> { 0.0 });

    EXPECT_THROW(
        runTask(provider.downloadFile(file, env.path(QStringLiteral("missing/dir/x")), std::nullopt, tokens, nullptr)),
        FileSystemError);
}

TEST_F(MockStorageProviderTest, NothingIsInTheAppDataFolder)
{
    const QString a = createFolder(QStringLiteral("A"));
    EXPECT_FALSE(runTask(provider.isInAppDataFolder(a, tokens)));
    EXPECT_FALSE(runTask(provider.isInAppDataFolder(QStringLiteral("unknown"), tokens)));
}
