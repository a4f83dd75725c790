// What the fake's Box API stands on, case by case: form-data framing, out-of-order staging, refresh rotation, names.

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/content_disposition.h"
#include "tools/fake_cloud/multipart_related.h"
#include "tools/fake_cloud/upload_staging.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::fakecloud {
namespace {

TEST(FormDataSyntax, FindsTheBoundaryAndThePartNames)
{
    EXPECT_EQ(multipartBoundary(
                  QStringLiteral("multipart/form-data; boundary=\"a b\""), QLatin1StringView("multipart/form-data")),
        QByteArray("a b"));
    EXPECT_FALSE(multipartBoundary(QStringLiteral("multipart/form-data; boundary=x")));
    EXPECT_FALSE(
        multipartBoundary(QStringLiteral("multipart/related; boundary=x"), QLatin1StringView("multipart/form-data")));

    struct Case {
        const char* header;
        const char* name;
        const char* filename;
    };
    const Case cases[] = {
        { R"(form-data; name="attributes")", "attributes", "" },
        { R"(form-data; name="file"; filename="report.pdf")", "file", "report.pdf" },
        // A quoted name may hold ";", "=" and escaped quotes.
        { R"(form-data; filename="a; name=\"x\".txt"; name="file")", "file", R"(a; name="x".txt)" },
        { R"(form-data; NAME=file; filename=plain.bin)", "file", "plain.bin" },
        { "attachment", "", "" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.header);
        const QMap<QString, QString> parameters = contentDispositionParameters(QString::fromUtf8(testCase.header));
        EXPECT_EQ(parameters.value(QStringLiteral("name")), QString::fromUtf8(testCase.name));
        EXPECT_EQ(parameters.value(QStringLiteral("filename")), QString::fromUtf8(testCase.filename));
    }
}

TEST(UploadStagingOutOfOrder, PartsLandWhereTheyBelongInMemoryAndOnDisk)
{
    QTemporaryDir directory;
    for (const QString& path : { QString(), directory.filePath(QStringLiteral("staging")) }) {
        SCOPED_TRACE(path.isEmpty() ? "memory" : "disk");
        UploadStaging staging(path);
        ASSERT_TRUE(staging.writeAt(6, "ghi", 3));
        // The gap before a write reads as zero bytes until it is filled.
        char gap[6];
        ASSERT_TRUE(staging.readAt(0, gap, sizeof gap));
        EXPECT_EQ(QByteArray(gap, sizeof gap), QByteArray(6, '\0'));
        ASSERT_TRUE(staging.append("jk", 2));
        ASSERT_TRUE(staging.writeAt(0, "abc", 3));
        ASSERT_TRUE(staging.writeAt(3, "def", 3));
        EXPECT_EQ(staging.size(), 11);
        char bytes[11];
        ASSERT_TRUE(staging.readAt(0, bytes, sizeof bytes));
        EXPECT_EQ(QByteArray(bytes, sizeof bytes), QByteArray("abcdefghijk"));
        EXPECT_FALSE(staging.readAt(9, bytes, 3));
        // The MD5 that runs along is worked out again after writes out of order.
        EXPECT_EQ(staging.md5Hex(), QStringLiteral("92b9cccc0b98c3a0b8d0df25a421c0e3"));
    }
}

TEST(RefreshRotation, SpendsTheRefreshTokenAndKeepsItsClient)
{
    AccountStore accounts;
    const QString id = accounts.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada"))->id;
    const AccountStore::Tokens first
        = accounts.issue(id, QStringLiteral("app"), { QStringLiteral("root_readwrite") }, 3600, true);
    EXPECT_FALSE(accounts.rotate(first.refreshToken, QStringLiteral("other app"), 3600));
    const std::optional<AccountStore::Tokens> second = accounts.rotate(first.refreshToken, QString(), 60);
    ASSERT_TRUE(second);
    EXPECT_NE(second->refreshToken, first.refreshToken);
    EXPECT_EQ(second->expiresIn, 60);
    EXPECT_FALSE(accounts.rotate(first.refreshToken, QString(), 60));
    AccountStore::Grant grant;
    ASSERT_EQ(accounts.check(second->accessToken, &grant), AccountStore::TokenState::Valid);
    EXPECT_EQ(grant.clientId, QStringLiteral("app"));
    EXPECT_TRUE(accounts.rotate(second->refreshToken, QStringLiteral("app"), 60));
}

TEST(BoxNames, AreRefusedAsBoxRefusesThem)
{
    for (const char* good : { "a.txt", ".tarnwick", "with space", "Ünïcode ☃" })
        EXPECT_FALSE(box::checkName(QString::fromUtf8(good))) << good;
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", " lead", "trail ", "tab\there" })
        EXPECT_TRUE(box::checkName(QString::fromUtf8(bad))) << bad;
    EXPECT_EQ(box::checkName(QString(256, u'n'))->code, QStringLiteral("item_name_too_long"));
    EXPECT_FALSE(box::checkName(QString(255, u'n')));
}

} // namespace
} // namespace tarnwick::fakecloud
