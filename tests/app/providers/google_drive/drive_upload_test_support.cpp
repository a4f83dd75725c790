#include "drive_upload_test_support.h"

#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonArray>

namespace tarnwick::test {

TestThreadSleeper::TestThreadSleeper()
    : m_thread(QThread::currentThread())
{
    Sleeper::setSharedForTesting(this);
}

TestThreadSleeper::~TestThreadSleeper()
{
    Sleeper::setSharedForTesting(nullptr);
}

QCoro::Task<void> TestThreadSleeper::sleep(std::chrono::milliseconds duration)
{
    if (QThread::currentThread() != m_thread) {
        auto waiting = m_real.sleep(duration);
        co_await std::move(waiting);
        co_return;
    }
    m_sleeps.push_back(duration);
}

QCoro::Task<void> TestThreadSleeper::sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    if (QThread::currentThread() != m_thread) {
        auto waiting = m_real.sleepCancellable(duration, std::move(cancellation));
        co_await std::move(waiting);
        co_return;
    }
    if (!cancellation.isCancelled())
        m_sleeps.push_back(duration);
}

QByteArray patternBytes(qint64 size, quint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

DriveUploadTest::DriveUploadTest()
{
    freshCloud();
}

void DriveUploadTest::freshCloud()
{
    cloud.reset();
    cloud.createAccount(adaEmail, adaName);
    token = driveToken();
    const QJsonArray created = seed(QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Backups") }, { QStringLiteral("folder"), true } } });
    parentID = created.at(0).toObject().value(QStringLiteral("id")).toString();
}

DriveUploadTest::~DriveUploadTest() = default;

QString DriveUploadTest::localFile(const QString& name, qint64 size, quint64 seed)
{
    const QString path = files.filePath(name);
    writeFile(path, patternBytes(size, seed));
    return path;
}

DriveUploadRequest DriveUploadTest::requestFor(const QString& path, qint64 chunkSize)
{
    DriveUploadRequest request;
    request.filePath = path;
    request.parentID = parentID;
    request.accessToken = token;
    request.session = std::make_shared<DriveUploadSession>(4);
    request.config = DriveUploadConfig::make(chunkSize, 3, 0.5, 4);
    request.progress = [this](const ProgressEvent& event) { events.push_back(event); };
    return request;
}

QString DriveUploadTest::upload(DriveUploadRequest request)
{
    return runTask(DriveResumableUploader::uploadFile(std::move(request)));
}

QByteArray DriveUploadTest::contentOf(const QString& fileID)
{
    return cloud.control("GET", QStringLiteral("/drive/accounts/%1/files/%2/content").arg(adaEmail, fileID)).body;
}

QJsonArray DriveUploadTest::sessions()
{
    return cloud.control("GET", QStringLiteral("/sessions")).json().value(QStringLiteral("sessions")).toArray();
}

int DriveUploadTest::faultOnChunks(QJsonObject fault)
{
    fault.insert(QStringLiteral("method"), QStringLiteral("PUT"));
    fault.insert(QStringLiteral("path"), QStringLiteral("/upload/drive/v3/files*"));
    return cloud.addFault(fault);
}

} // namespace tarnwick::test
