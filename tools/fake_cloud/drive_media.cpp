#include "tools/fake_cloud/drive_media.h"

#include "tools/fake_cloud/byte_range_request.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/exchange.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tarnwick::fakecloud {

namespace {
constexpr size_t blockSize = 1024 * 1024;

struct OpenFile {
    explicit OpenFile(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    std::vector<char> block = std::vector<char>(blockSize);
};
} // namespace

void respondWithBlob(Exchange& exchange, const BlobStore::Content& content, const QString& mediaType,
    const std::function<void(Exchange&)>& refuseRange)
{
    const uint64_t total = static_cast<uint64_t>(content.size);
    const ByteRangeRequest range
        = exchange.hasHeader("Range") ? ByteRangeRequest::parse(exchange.header("Range"), total) : ByteRangeRequest();
    if (range.kind == ByteRangeRequest::Kind::Unsatisfiable) {
        exchange.setHeader("Content-Range", "bytes */" + std::to_string(total));
        if (refuseRange) {
            refuseRange(exchange);
            return;
        }
        driveErrors::write(exchange, 416, QStringLiteral("requestedRangeNotSatisfiable"),
            QStringLiteral("Request range not satisfiable"));
        return;
    }
    uint64_t start = 0;
    uint64_t length = total;
    httplib::Response& response = exchange.response();
    response.status = 200;
    if (range.kind == ByteRangeRequest::Kind::Slice) {
        start = range.first;
        length = range.sliceLength();
        response.status = 206;
        exchange.setHeader("Content-Range",
            "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(total));
    }

    const std::string type = mediaType.isEmpty() ? std::string("application/octet-stream") : mediaType.toStdString();
    // A content provider of length 0 makes httplib send neither a length nor chunks, and the client waits for a
    // close that never comes; an empty body is sent as such.
    if (length == 0) {
        response.set_content(std::string(), type);
        return;
    }
    // A provider answers whether its write went out: once the client has gone, false ends the response, where true
    // would have the server call it again for ever.
    if (content.memory) {
        response.set_content_provider(static_cast<size_t>(length), type,
            [bytes = content.memory, start](size_t offset, size_t size, httplib::DataSink& sink) {
                return sink.write(bytes->constData() + start + offset, std::min(size, blockSize));
            });
        return;
    }
    auto file = std::make_shared<OpenFile>(content.path);
    response.set_content_provider(
        static_cast<size_t>(length), type, [file, start](size_t offset, size_t size, httplib::DataSink& sink) {
            if (file->fd < 0)
                return false;
            const ssize_t got
                = ::pread(file->fd, file->block.data(), std::min(size, blockSize), static_cast<off_t>(start + offset));
            if (got <= 0)
                return false;
            return sink.write(file->block.data(), static_cast<size_t>(got));
        });
}

} // namespace tarnwick::fakecloud
