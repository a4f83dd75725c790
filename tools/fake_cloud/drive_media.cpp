#include "tools/fake_cloud/drive_media.h"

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

void respondWithBlob(Exchange& exchange, const BlobStore::Content& content, const QString& mediaType)
{
    httplib::Response& response = exchange.response();
    response.status = 200;
    const std::string type = mediaType.isEmpty() ? std::string("application/octet-stream") : mediaType.toStdString();
    const size_t length = static_cast<size_t>(content.size);
    // A content provider of length 0 makes httplib send neither a length nor chunks, and the client waits for a
    // close that never comes; an empty body is sent as such.
    if (length == 0) {
        response.set_content(std::string(), type);
        return;
    }
    if (content.memory) {
        response.set_content_provider(
            length, type, [bytes = content.memory](size_t offset, size_t size, httplib::DataSink& sink) {
                sink.write(bytes->constData() + offset, std::min(size, blockSize));
                return true;
            });
        return;
    }
    auto file = std::make_shared<OpenFile>(content.path);
    response.set_content_provider(length, type, [file](size_t offset, size_t size, httplib::DataSink& sink) {
        if (file->fd < 0)
            return false;
        const ssize_t got
            = ::pread(file->fd, file->block.data(), std::min(size, blockSize), static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        sink.write(file->block.data(), static_cast<size_t>(got));
        return true;
    });
}

} // namespace tarnwick::fakecloud
