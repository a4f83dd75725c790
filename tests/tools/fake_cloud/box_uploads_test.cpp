// Box's one-request uploads on the upload host and the pre-flight on the API host.

#include "box_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <httplib.h>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

QString errorCode(const FakeCloudProcess::Reply& reply)
{
    return reply.json().value(QStringLiteral("code")).toString();
}

// Attributes' parent object naming folder "0": files uploaded there show up among the children of
// the account tree's root.
QJsonObject parentZero()
{
    return { { QStringLiteral("id"), QStringLiteral("0") } };
}

class BoxUploads : public ::testing::Test {
protected:
    // Serialises the attributes as compact JSON and sends them with OPTIONS to /2.0/files/content
    // on the API host, using a JSON Content-Type.
    FakeCloudProcess::Reply preflight(const QJsonObject& body) const
    {
        return box.api("OPTIONS", QStringLiteral("/2.0/files/content"),
            QJsonDocument(body).toJson(QJsonDocument::Compact),
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
    }

    // Declared first so it is constructed before account and box, which both call into it.
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    BoxTestClient box { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") }) };
};

TEST_F(BoxUploads, NewFileTakesItsNameFromTheAttributesAndNewVersionsFollow)
{
    const QByteArray first = "first content";
    const FakeCloudProcess::Reply created
        = box.uploadNewFile(QStringLiteral("0"), QStringLiteral("report \"draft\".txt"), first);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    EXPECT_EQ(created.json().value(QStringLiteral("total_count")).toInt(), 1);
    const QJsonObject entry = created.json().value(QStringLiteral("entries")).toArray().first().toObject();
    // The file part said "upload.bin"; the attributes decide.
    EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("report \"draft\".txt"));
    EXPECT_EQ(entry.value(QStringLiteral("sha1")).toString(), sha1Hex(first));
    // The first version's etag is "0"; the If-Match of the next upload relies on this value.
    EXPECT_EQ(entry.value(QStringLiteral("etag")).toString(), QStringLiteral("0"));
    const QString fileId = entry.value(QStringLiteral("id")).toString();

    const QByteArray second = "second content, longer";
    // The version's attributes also rename the file, and a time given with "Z" comes back written
    // with a +00:00 offset, as checked below.
    const FakeCloudProcess::Reply version = box.uploadNewVersion(fileId, second,
        { { QStringLiteral("name"), QStringLiteral("report.txt") },
            { QStringLiteral("content_modified_at"), QStringLiteral("2023-06-01T08:00:00Z") } },
        { { QStringLiteral("If-Match"), QStringLiteral("0") } });
    ASSERT_EQ(version.status, 201) << version.body.toStdString();
    const QJsonObject updated = version.json().value(QStringLiteral("entries")).toArray().first().toObject();
    EXPECT_EQ(updated.value(QStringLiteral("id")).toString(), fileId);
    EXPECT_EQ(updated.value(QStringLiteral("name")).toString(), QStringLiteral("report.txt"));
    EXPECT_EQ(updated.value(QStringLiteral("size")).toInt(), second.size());
    EXPECT_EQ(
        updated.value(QStringLiteral("content_modified_at")).toString(), QStringLiteral("2023-06-01T08:00:00+00:00"));
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/files/%1/content").arg(fileId)).body,
        second);
    // After one new version, the versions list holds exactly one entry, the replaced content, so
    // its sha1 is that of first rather than second.
    const QJsonArray versions = box.api("GET", QStringLiteral("/2.0/files/%1/versions").arg(fileId))
                                    .json()
                                    .value(QStringLiteral("entries"))
                                    .toArray();
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions.first().toObject().value(QStringLiteral("sha1")).toString(), sha1Hex(first));

    // The etag moved on: the old one no longer matches.
    const FakeCloudProcess::Reply stale
        = box.uploadNewVersion(fileId, "third", {}, { { QStringLiteral("If-Match"), QStringLiteral("0") } });
    EXPECT_EQ(stale.status, 412);
    EXPECT_EQ(errorCode(stale), QStringLiteral("precondition_failed"));
    // A new version for a file id that does not exist is answered with 404.
    EXPECT_EQ(box.uploadNewVersion(QStringLiteral("404404"), "x").status, 404);
}

TEST_F(BoxUploads, RefusesWhatBoxRefuses)
{
    // Seeds taken.txt with "one", so the first case below clashes with it and the conflict sha1
    // checked later is sha1Hex("one").
    ASSERT_EQ(box.uploadNewFile(QStringLiteral("0"), QStringLiteral("taken.txt"), "one").status, 201);
    // A second account with a 10-byte quota, so the 11-byte upload in the over-quota case is one
    // byte too many.
    cloud.control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("email"), QStringLiteral("small@example.com") }, { QStringLiteral("quotaBytes"), 10 } });
    BoxTestClient small(
        cloud, cloud.issueToken(QStringLiteral("small@example.com"), { QStringLiteral("root_readwrite") }));

    // Must match the boundary parameter in formType, or the server cannot split the parts.
    const QByteArray boundary = "b0undary";
    const QString formType = QStringLiteral("multipart/form-data; boundary=b0undary");
    const QJsonObject attributes { { QStringLiteral("name"), QStringLiteral("new.txt") },
        { QStringLiteral("parent"), parentZero() } };
    struct Case {
        const char* what;
        FakeCloudProcess::Reply reply;
        int status;
        QString code;
    };
    // Every reply is produced while the list is built, in order, before any check runs. The name
    // clash differs only in letter case, and the Content-MD5 case sends the sha1 of other content
    // so the digest cannot match.
    const QList<Case> cases {
        { "name in use, in other letters", box.uploadNewFile(QStringLiteral("0"), QStringLiteral("TAKEN.txt"), "two"),
            409, QStringLiteral("item_name_in_use") },
        { "unknown parent", box.uploadNewFile(QStringLiteral("77"), QStringLiteral("x.txt"), "x"), 404,
            QStringLiteral("not_found") },
        { "invalid name", box.uploadNewFile(QStringLiteral("0"), QStringLiteral("a\\b"), "x"), 400,
            QStringLiteral("item_name_invalid") },
        { "attributes after the file",
            box.upload("POST", QStringLiteral("/api/2.0/files/content"),
                BoxTestClient::formData(attributes, "x", boundary, true),
                { { QStringLiteral("Content-Type"), formType } }),
            400, QStringLiteral("metadata_after_file_contents") },
        { "not form data",
            box.upload("POST", QStringLiteral("/api/2.0/files/content"), "x",
                { { QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream") } }),
            400, QStringLiteral("bad_request") },
        { "wrong Content-MD5",
            box.uploadNewFile(QStringLiteral("0"), QStringLiteral("y.txt"), "y",
                { { QStringLiteral("Content-MD5"), sha1Hex("not y") } }),
            400, QStringLiteral("bad_digest") },
        { "over quota", small.uploadNewFile(QStringLiteral("0"), QStringLiteral("big.txt"), QByteArray(11, 'b')), 403,
            QStringLiteral("storage_limit_exceeded") },
    };
    // SCOPED_TRACE tags each failure with the case's description.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(testCase.reply.status, testCase.status) << testCase.reply.body.toStdString();
        EXPECT_EQ(errorCode(testCase.reply), testCase.code);
    }
    // cases.first() is the name clash against taken.txt.
    const QJsonObject conflict = cases.first().reply.json().value(QStringLiteral("context_info")).toObject();
    // An upload's conflict is one object, with the file's sha1 and version, as clients read it.
    EXPECT_EQ(conflict.value(QStringLiteral("conflicts")).toObject().value(QStringLiteral("sha1")).toString(),
        sha1Hex("one"));
    // The same header carrying the sha1 of the content actually sent is accepted, so the earlier
    // refusal came from the mismatch and not from the header itself.
    EXPECT_EQ(box.uploadNewFile(QStringLiteral("0"), QStringLiteral("y.txt"), "y",
                     { { QStringLiteral("Content-MD5"), sha1Hex("y") } })
                  .status,
        201);
    // Nothing refused was stored.
    const QJsonArray root = cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree"))
                                .json()
                                .value(QStringLiteral("children"))
                                .toArray();
    // Only taken.txt and the accepted y.txt remain; the refused uploads stored nothing, and
    // small's account is separate from this tree.
    EXPECT_EQ(root.size(), 2);
}

TEST_F(BoxUploads, PreflightAnswersWhetherTheUploadWouldBeTaken)
{
    // The id of this file is what the clash's conflicts object must name.
    const QString existing = uploadedId(box.uploadNewFile(QStringLiteral("0"), QStringLiteral("exists.bin"), "data"));
    const FakeCloudProcess::Reply free = preflight({ { QStringLiteral("name"), QStringLiteral("free.bin") },
        { QStringLiteral("parent"), parentZero() }, { QStringLiteral("size"), 100 } });
    EXPECT_EQ(free.status, 200);
    EXPECT_FALSE(free.json().value(QStringLiteral("upload_token")).toString().isEmpty());

    // Differs from exists.bin only in letter case, which is still a clash.
    const FakeCloudProcess::Reply clash = preflight({ { QStringLiteral("name"), QStringLiteral("Exists.bin") },
        { QStringLiteral("parent"), parentZero() }, { QStringLiteral("size"), 100 } });
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.json()
                  .value(QStringLiteral("context_info"))
                  .toObject()
                  .value(QStringLiteral("conflicts"))
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toString(),
        existing);
    // Folder "9" does not exist, so the pre-flight is answered with 404 even without a size.
    EXPECT_EQ(
        preflight({ { QStringLiteral("name"), QStringLiteral("x") },
                      { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), QStringLiteral("9") } } } })
            .status,
        404);
    // A 50-byte quota against a declared size of 51, one byte over, gives 403.
    cloud.control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("email"), QStringLiteral("small@example.com") }, { QStringLiteral("quotaBytes"), 50 } });
    BoxTestClient small(
        cloud, cloud.issueToken(QStringLiteral("small@example.com"), { QStringLiteral("root_readwrite") }));
    EXPECT_EQ(small
                  .api("OPTIONS", QStringLiteral("/2.0/files/content"),
                      R"({"name": "big", "parent": {"id": "0"}, "size": 51})")
                  .status,
        403);
    // Counts the four pre-flights above (free, clash, unknown parent, over quota), whatever status
    // each got.
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.files.preflight")), 4);
}

TEST_F(BoxUploads, PreflightBodyDoesNotLingerInAKeptAliveConnection)
{
    const QUrl api = cloud.hostUrl(BoxTestClient::apiHost);
    // One kept-alive client, so both requests travel over the same connection.
    httplib::Client client(api.host().toStdString(), api.port());
    client.set_keep_alive(true);
    const std::string token = "Bearer "
        + cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") }).toStdString();
    const httplib::Headers headers { { "Authorization", token } };
    httplib::Request options;
    options.method = "OPTIONS";
    options.path = "/2.0/files/content";
    options.headers = headers;
    options.body = R"({"name": "a.bin", "parent": {"id": "0"}, "size": 3})";
    options.headers.emplace("Content-Type", "application/json");
    const httplib::Result first = client.send(options);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // Were the body left unread, it would be taken for this request's first line.
    const httplib::Result second = client.Get("/2.0/users/me", headers);
    ASSERT_TRUE(second);
    // A 200 shows the server read this request's own request line rather than leftover pre-flight
    // bytes.
    EXPECT_EQ(second->status, 200);
}

} // namespace
} // namespace tarnwick::test
