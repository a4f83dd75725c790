// A backup and a restore of Google Drive through the proxy the environment names, as a user whose network lets
// traffic out only through https_proxy has it; the hosts no_proxy names go direct; a proxy that refuses is named in
// the error the user sees, never taken for a lost network.

#include "drive_upload_test_support.h"

#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/errors/network_request_error.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/environment_scope.h"
#include "tests/support/run_task.h"

#include <QFile>

namespace tarnwick::test {
namespace {

// Runs a Drive backup and restore through a local CONNECT proxy named by https_proxy, then checks
// which hosts the proxy opened tunnels to. The fixture has two helpers. One downloads a file with
// the fixture's token and reads it back. The other builds the host:port text that each tunnel to
// the Drive API is recorded under. Each test sets its proxy variables through an EnvironmentScope
// before its first request, so both the upload and the restore run with them in place.
class DriveThroughProxy : public DriveUploadTest {
protected:
    // Runs the download to completion through runTask, then reads the destination. A file that
    // cannot be opened yields an empty array, which then fails the content comparison.
    QByteArray restored(const QString& fileID)
    {
        const QString destination = files.filePath(QStringLiteral("restored.bin"));
        DriveDownloadManager downloads(std::make_shared<FixedTokenProvider>(QStringList { token }));
        runTask(downloads.downloadFile(fileID, std::nullopt, destination, {}));
        QFile file(destination);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QByteArray driveTarget() const
    {
        return "127.0.0.1:"
            + QByteArray::number(cloud.hostUrl(QStringLiteral("googleapis"), QStringLiteral("https")).port());
    }

    TestThreadSleeper sleeper;
};

TEST_F(DriveThroughProxy, ABackupAndARestoreGoThroughTheProxyAndNoProxyGoesDirect)
{
    // The same user:password pair is given to the proxy and embedded in its URL, so requests are
    // expected to authenticate and be tunnelled.
    ConnectProxy proxy(ConnectProxy::Mode::tunnel, "ada:s3cret");
    EnvironmentScope environment;
    environment.set("https_proxy", proxy.url("ada:s3cret"));

    // 3 MiB + 11 bytes against the 1 MiB passed to requestFor leaves an 11-byte remainder, so
    // several requests have to cross the proxy.
    const QString path = localFile(QStringLiteral("photo.jpg"), 3 * 1024 * 1024 + 11);
    const QString id = upload(requestFor(path, 1024 * 1024));
    ASSERT_FALSE(id.isEmpty());
    QFile source(path);
    source.open(QIODevice::ReadOnly);
    const QByteArray content = source.readAll();
    EXPECT_EQ(contentOf(id), content);
    EXPECT_EQ(restored(id), content);
    const QList<QByteArray> tunnels = proxy.tunnels();
    ASSERT_FALSE(tunnels.isEmpty());
    // Counting only the Drive target and comparing that count with the total makes any tunnel to
    // another host fail.
    EXPECT_EQ(tunnels.count(driveTarget()), tunnels.size()) << "every tunnel leads to the Drive host";

    // With the loopback address in no_proxy the restore has to go direct, so the tunnel count must
    // stay at its earlier value.
    environment.set("no_proxy", "127.0.0.1");
    EXPECT_EQ(restored(id), content);
    EXPECT_EQ(proxy.tunnels().size(), tunnels.size());
}

TEST_F(DriveThroughProxy, ARefusingProxyIsNamedInTheFailureTheUserSees)
{
    ConnectProxy refusing(ConnectProxy::Mode::refuse);
    EnvironmentScope environment;
    environment.set("https_proxy", refusing.url("ada:s3cret"));
    const QString path = localFile(QStringLiteral("notes.txt"), 4000);
    std::exception_ptr failure;
    try {
        upload(requestFor(path));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const QString shown = FriendlyErrorWrapper::message(failure);
    // The proxy's address and port must appear in the message, so the user can see which proxy
    // refused.
    EXPECT_TRUE(shown.contains(QStringLiteral("http://127.0.0.1:%1").arg(refusing.port()))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("s3cret")));
    // A refused CONNECT must read as a proxy failure, not as the generic offline text.
    EXPECT_NE(shown, QStringLiteral("No internet connection"));
    // The proxy received a request but opened no tunnel, so the failure comes from the refusal
    // itself.
    EXPECT_FALSE(refusing.requests().isEmpty());
    EXPECT_TRUE(refusing.tunnels().isEmpty());
}

} // namespace
} // namespace tarnwick::test
