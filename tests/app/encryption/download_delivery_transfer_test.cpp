// A delivery fed by the transfer layer from the fake cloud: a download that is cancelled or cut off part-way leaves
// the destination as it was and nothing beside it; a whole one lands in place.

#include "app/encryption/download_delivery.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/services/errors/network_request_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"

#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tarnwick;
using test::readFile;
using test::writeFile;

namespace {

class DownloadDeliveryTransferTest : public test::EncryptionTest {
protected:
    DownloadDeliveryTransferTest()
    {
        Endpoints::setSharedForTesting(Endpoints::fromFile(cloud.endpointsFile()));
        QDir().mkpath(QFileInfo(destination).path());
        id = cloud
                 .seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
                     { QJsonObject { { QStringLiteral("name"), QStringLiteral("big.bin") },
                         { QStringLiteral("size"), 2 * 1024 * 1024 } } })
                 .first()
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString();
    }
    ~DownloadDeliveryTransferTest() override { Endpoints::setSharedForTesting(std::nullopt); }

    ProviderRequest download() const
    {
        ProviderRequest request = ProviderNetwork::request(QUrl(
            Endpoints::shared().googleDriveApi().toString() + QStringLiteral("/drive/v3/files/%1?alt=media").arg(id)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return request;
    }

    void addFault(QJsonObject fault)
    {
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + id));
        cloud.addFault(fault);
    }

    test::FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { test::FakeCloudProcess::driveScope });
    QString id;
    const QString destination = env.path(QStringLiteral("restore/big.bin"));
    KeychainService keychain { QStringLiteral("com.quorvane.Tarnwick.encryption") };
    KeyLifecycleManager keys { keychain };
};

TEST_F(DownloadDeliveryTransferTest, ADownloadThatEndsPartWayLeavesNoPartialFile)
{
    struct Case {
        const char* name;
        QJsonObject fault;
        bool cancel;
        int code;
    };
    const std::vector<Case> cases {
        { "cancelled after the first pieces",
            { { QStringLiteral("kind"), QStringLiteral("trickle") }, { QStringLiteral("bytes"), 256 * 1024 },
                { QStringLiteral("intervalMs"), 100 } },
            true, NetworkRequestError::cancelled },
        { "cut off by the server",
            { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterResponseBytes"), 1500000 } },
            false, NetworkRequestError::networkConnectionLost },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(destination, "previous");
        addFault(c.fault);
        {
            auto delivery = std::make_shared<DownloadDelivery>(destination, keys);
            ProviderRequest request = download();
            request.setResponseSink(delivery);
            CancellationToken cancellation;
            if (c.cancel) {
                request.setProgressHandler([cancellation](const ProviderTransferProgress& progress) {
                    if (progress.received > 300 * 1024)
                        cancellation.cancel();
                });
            }
            try {
                test::runTask(ProviderNetwork::send(std::move(request), cancellation));
                ADD_FAILURE() << "the download completed";
            } catch (const NetworkRequestError& error) {
                EXPECT_EQ(error.code(), c.code) << error.description().toStdString();
            }
            EXPECT_GT(delivery->received(), 0);
            // Nothing of the request outlives its answer in the transfer layer: the delivery, and the staging file
            // with it, go as soon as the caller lets go.
            EXPECT_EQ(delivery.use_count(), 1);
        }
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("big.bin") });
    }

    // The next one arrives whole.
    auto delivery = std::make_shared<DownloadDelivery>(destination, keys);
    ProviderRequest request = download();
    request.setResponseSink(delivery);
    EXPECT_EQ(test::runTask(ProviderNetwork::send(std::move(request))).status, 200);
    delivery->finish();
    EXPECT_EQ(readFile(destination),
        cloud.control("GET", QStringLiteral("/drive/accounts/ada@example.com/files/%1/content").arg(id)).body);
    EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("big.bin") });
}

} // namespace
