// The encryption configuration document in the Box account, against the fake cloud.

#include "box_test_support.h"

#include "app/encryption/encryption_config_service.h"
#include "app/providers/box/box_encryption_config_store.h"
#include "core/decoding_error.h"
#include "core/error.h"
#include "tests/support/run_task.h"

#include <QJsonDocument>

namespace tarnwick::test {
namespace {

// The document's file name inside the application folder; the tests look the document up by this
// name in the fake's folder listings.
const QString configName = QStringLiteral("encryption_config.json");

// Every text field carries the tag, so configs made from different tags compare unequal and a
// fetch shows which upload it returned. The KDF parameters are the same for every tag.
EncryptionConfig sampleConfig(const QString& tag)
{
    EncryptionConfig config;
    config.salt = tag + QStringLiteral("-salt");
    config.kdfParams = KDFParams { QStringLiteral("PBKDF2-SHA512"), 350000, 256 };
    config.encryptedMasterKey = tag + QStringLiteral("-password-copy");
    config.recoveryMasterKey = tag + QStringLiteral("-recovery-copy");
    config.checkHash = tag + QStringLiteral("-check");
    return config;
}

// The code and description of the Error a call threw. Both keep their defaults (0 and empty) when
// nothing was thrown.
struct Failure {
    int code = 0;
    QString text;
};

Failure failureOf(const std::function<void()>& run)
{
    // Only Error is caught; any other exception escapes to the test and fails it there.
    try {
        run();
    } catch (const Error& error) {
        return { error.code(), error.description() };
    }
    // A run that returns normally gives code 0 and empty text, which matches none of the failures
    // the tests expect.
    return {};
}

class BoxEncryptionConfig : public BoxCloudTest {
protected:
    // The items of a folder of Ada's account, by name.
    QJsonObject childrenByName(const QString& folder)
    {
        // QJsonObject::insert replaces an existing key, so children that share a name collapse to
        // the last one listed.
        QJsonObject byName;
        for (const QJsonValue& child : tree(folder).value(QStringLiteral("children")).toArray())
            byName.insert(child.toObject().value(QStringLiteral("name")).toString(), child);
        return byName;
    }

    // Members are initialised after the base constructor has reset the fake and made the account,
    // so this token belongs to the fresh account.
    QString token = boxToken();
    BoxEncryptionConfigStore store;
};

TEST_F(BoxEncryptionConfig, TheDocumentGoesIntoTarnwickOnceAndLaterUploadsAreNewVersions)
{
    // With no folder id the store must find or make the application folder under the root ("0")
    // itself.
    runTask(store.upload(sampleConfig(QStringLiteral("one")), { token, std::nullopt }));
    const QJsonObject root = childrenByName(QStringLiteral("0"));
    ASSERT_TRUE(root.contains(QStringLiteral(".tarnwick")));
    const QString folder = root.value(QStringLiteral(".tarnwick")).toObject().value(QStringLiteral("id")).toString();
    const QString file = childrenByName(folder).value(configName).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(EncryptionConfig::decode(storedContent(file)), sampleConfig(QStringLiteral("one")));

    // An empty folder id rather than none. The root still holds one item and the file keeps its
    // id, so the second upload went in as a new version on the version route, once.
    runTask(store.upload(sampleConfig(QStringLiteral("two")), { token, QString() }));
    EXPECT_EQ(childrenByName(QStringLiteral("0")).size(), 1);
    EXPECT_EQ(childrenByName(folder).value(configName).toObject().value(QStringLiteral("id")).toString(), file);
    EXPECT_EQ(requests(QStringLiteral("box.upload.version")), 1);
    EXPECT_EQ(runTask(store.fetch({ token, std::nullopt })), sampleConfig(QStringLiteral("two")));
    // A fetch finds the latest version both through the store's own lookup and through the given
    // folder id.
    EXPECT_EQ(runTask(store.fetch({ token, folder })), sampleConfig(QStringLiteral("two")));
}

TEST_F(BoxEncryptionConfig, AnUploadThatBoxRefusesIsAFailure)
{
    const QString folder = seed(QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("backup") }, { QStringLiteral("folder"), true } } })
                               .first()
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    struct Case {
        int status;
        int code;
    };
    // HTTP status refused, then the Error code expected: 401 keeps its code, while 409 and 500
    // both come back as 400. The description always carries the HTTP status.
    for (const Case& c : { Case { 401, 401 }, Case { 409, 400 }, Case { 500, 400 } }) {
        SCOPED_TRACE(c.status);
        // Each pass arms its own fault on the upload route, so each case's upload meets its own
        // status.
        failNext(QStringLiteral("POST"), QStringLiteral("/api/2.0/files/content"), c.status);
        const Failure failure = failureOf([&] {
            runTask(store.upload(sampleConfig(QStringLiteral("x")), { token, folder }));
        });
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, QStringLiteral("Failed to upload config to Box (HTTP %1)").arg(c.status));
    }
    // A connection dropped before any answer is a failure too, never a stored document.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("reset") },
        { QStringLiteral("path"), QStringLiteral("/api/2.0/files/content") }, { QStringLiteral("afterBytes"), 0 },
        { QStringLiteral("count"), -1 } });
    // The connection is reset before any bytes of an answer; the upload throws, and the folder
    // stays empty afterwards.
    EXPECT_THROW(runTask(store.upload(sampleConfig(QStringLiteral("x")), { token, folder })), Error);
    EXPECT_TRUE(childrenByName(folder).isEmpty());
}

TEST_F(BoxEncryptionConfig, AFetchSaysWhatIsMissingOrUnreadable)
{
    EXPECT_EQ(failureOf([&] {
        // On a fresh account there is neither an application folder nor a document yet.
        runTask(store.fetch({ token, std::nullopt }));
    }).text,
        QStringLiteral("Configuration file not found in Box"));
    // The fetch made the application folder; a document that does not decode is refused.
    const QString folder = childrenByName(QStringLiteral("0"))
                               .value(QStringLiteral(".tarnwick"))
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    // The text "{}" is valid JSON but holds none of the config's fields, so decoding it fails.
    seed(folder,
        { QJsonObject {
            { QStringLiteral("name"), configName }, { QStringLiteral("content"), QStringLiteral("{}") } } });
    const Failure corrupt = failureOf([&] { runTask(store.fetch({ token, folder })); });
    EXPECT_EQ(corrupt.code, 400);
    EXPECT_EQ(corrupt.text, QStringLiteral("Config file corrupted or invalid format"));
    // The decoding failure is logged with its reason, while the caller only sees the generic
    // "corrupted" description.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[EncryptionConfigService] Box config JSON decoding failed: ")));

    // A listing refused with 404 keeps 404 as the Error code, unlike the refused uploads above,
    // which come back as 400.
    const Failure gone = failureOf([&] { runTask(store.fetch({ token, QStringLiteral("987654") })); });
    EXPECT_EQ(gone.code, 404);
    EXPECT_EQ(gone.text, QStringLiteral("Failed to list Box .tarnwick folder (HTTP 404)"));
}

TEST_F(BoxEncryptionConfig, TheApplicationFolderIsMadeOnceAndFoundAfterwards)
{
    // A file whose name only begins with the folder's name sits in the root; it must not be taken
    // for the application folder.
    seed(QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral(".tarnwick-old") },
            { QStringLiteral("content"), QStringLiteral("x") } } });
    const QString made = runTask(BoxEncryptionConfigStore::ensureBoxAppFolder(token));
    EXPECT_EQ(runTask(BoxEncryptionConfigStore::ensureBoxAppFolder(token)), made);
    // The second call finds the folder made by the first, so the create route is hit once in all.
    EXPECT_EQ(requests(QStringLiteral("box.folders.create")), 1);
}

// Box lists a folder a page at a time, folders first: the application folder and the document sit on the second
// page behind a full page of backed-up folders.
TEST_F(BoxEncryptionConfig, TheDocumentIsFoundBehindAFullPageOfOtherEntries)
{
    // 1000 entries per call: enough to fill a listing page ahead of the entry the test looks for.
    const auto folders = [](const QString& prefix) {
        QJsonArray items;
        for (int index = 0; index < 1000; ++index)
            items.append(QJsonObject { { QStringLiteral("name"), QString(prefix + QString::number(index)) },
                { QStringLiteral("folder"), true } });
        return items;
    };
    // The root gets its 1000 folders before the application folder is seeded.
    seed(QStringLiteral("0"), folders(QStringLiteral("-")));
    const QString appFolder = seed(QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral(".tarnwick") }, { QStringLiteral("folder"), true } } })
                                  .first()
                                  .toObject()
                                  .value(QStringLiteral("id"))
                                  .toString();
    // Inside the application folder, 1000 folders come before the document, which pushes the
    // document onto a later page.
    seed(appFolder, folders(QStringLiteral("Photos ")));
    seed(appFolder,
        { QJsonObject { { QStringLiteral("name"), configName },
            { QStringLiteral("content"), QString::fromUtf8(sampleConfig(QStringLiteral("kept")).encoded()) } } });

    // The existing folder is found past the first page, so no new one is made (the last check
    // confirms zero creates).
    EXPECT_EQ(runTask(BoxEncryptionConfigStore::ensureBoxAppFolder(token)), appFolder);
    EXPECT_EQ(runTask(store.fetch({ token, std::nullopt })), sampleConfig(QStringLiteral("kept")));
    runTask(store.upload(sampleConfig(QStringLiteral("new")), { token, appFolder }));
    // The upload found the existing document behind the full page and added a version instead of a
    // second file.
    EXPECT_EQ(requests(QStringLiteral("box.upload.version")), 1);
    EXPECT_EQ(runTask(store.fetch({ token, appFolder })), sampleConfig(QStringLiteral("new")));
    EXPECT_EQ(requests(QStringLiteral("box.folders.create")), 0);
}

TEST_F(BoxEncryptionConfig, TheUploadBodyIsTheTenPiecesInOrder)
{
    // Attributes JSON, file bytes, boundary. Each part opens with "--B", its headers and a blank
    // line, and ends with CRLF, and the body closes with "--B--". The content "{\n}" goes in
    // unchanged, and the filename is fixed rather than taken from the attributes.
    const QByteArray body = BoxEncryptionConfigStore::uploadBody("{\"name\":\"n\"}", "{\n}", "B");
    EXPECT_EQ(body,
        QByteArray(
            "--B\r\nContent-Disposition: form-data; name=\"attributes\"\r\nContent-Type: application/json\r\n\r\n"
            "{\"name\":\"n\"}\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"encryption_config.json\"\r\nContent-Type: application/json\r\n\r\n{\n}\r\n--B--\r\n"));
}

} // namespace
} // namespace tarnwick::test
