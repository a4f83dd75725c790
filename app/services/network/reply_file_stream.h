#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>

class QFile;
class QNetworkReply;

namespace tarnwick {

// What a download streamed to a file ended with.
struct StreamedReply {
    int status = 0;
    // The body of an answer that is not a success (its first 64 KiB); a success's body went to the file.
    QByteArray errorBody;
    // The bytes written to the file.
    qint64 received = 0;
};

// Writes the body of a success answer to `file` (open for writing, `path` names it in errors) as it arrives, never
// whole into memory; an answer that is not a success keeps its body for the caller's message and writes nothing.
// `onReceived` sees the byte count after every write. Throws the file error when a write fails, NetworkRequestError
// when no HTTP answer came or a success's body was cut short. Any HTTP status is otherwise returned.
QCoro::Task<StreamedReply> streamReplyToFile(
    QNetworkReply& reply, QFile& file, QString path, std::function<void(qint64 received)> onReceived = {});

} // namespace tarnwick
