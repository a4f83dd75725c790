#include "app/services/network/reply_file_stream.h"

#include "app/services/errors/network_request_error.h"
#include "core/file_system_error.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>

#include <optional>

namespace tarnwick {

namespace {

constexpr qsizetype errorBodyLimit = 64 * 1024;
// Without a limit the network thread reads ahead into memory as fast as the server sends, and a large file passes
// through memory whole (measured: 1 GiB of resident memory for a 1 GiB file). 1 MiB measured fastest; larger buffers
// are slower, not faster.
constexpr qint64 readBufferSize = 1024 * 1024;

} // namespace

QCoro::Task<StreamedReply> streamReplyToFile(
    QNetworkReply& reply, QFile& file, QString path, std::function<void(qint64 received)> onReceived)
{
    StreamedReply result;
    std::optional<FileSystemError> writeFailure;
    QNetworkReply* const raw = &reply;
    raw->setReadBufferSize(readBufferSize);
    const auto drain = [&] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = raw->readAll();
        if (status < 200 || status > 299) {
            result.errorBody.append(chunk.left(errorBodyLimit - result.errorBody.size()));
            return;
        }
        if (writeFailure || chunk.isEmpty())
            return;
        if (file.write(chunk) != chunk.size()) {
            writeFailure = FileSystemError::fromDevice(file, QStringLiteral("write"), path);
            raw->abort();
            return;
        }
        result.received += chunk.size();
        if (onReceived)
            onReceived(result.received);
    };
    const QMetaObject::Connection draining = QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    co_await raw;
    QObject::disconnect(draining);
    drain();
    if (writeFailure)
        throw *writeFailure;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkRequestError::fromReply(raw->error(), raw->errorString());
    result.status = status.toInt();
    // A body cut short after the headers is a failed transfer, not a short file.
    if (result.status >= 200 && result.status <= 299 && raw->error() != QNetworkReply::NoError)
        throw NetworkRequestError::fromReply(raw->error(), raw->errorString());
    co_return result;
}

} // namespace tarnwick
