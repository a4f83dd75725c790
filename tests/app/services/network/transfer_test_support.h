#pragma once

#include "core/cancellation_token.h"
#include "core/platform/endpoints.h"
#include "core/platform/http_reply.h"
#include "core/platform/provider_network.h"
#include "core/platform/provider_request.h"
#include "tests/support/environment_scope.h"
#include "tests/support/run_task.h"

#include <QByteArray>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::test {

// The byte at `offset` of every pattern body, so a receiver can check what arrived.
inline char patternByte(qint64 offset)
{
    return static_cast<char>((offset * 31 + 7) & 0xFF);
}

inline QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = patternByte(i);
    return bytes;
}

// A streamed request body of pattern bytes; `failAt`, when set, makes reading fail once that many bytes were read.
class PatternBody final : public ProviderRequestBody {
public:
    explicit PatternBody(qint64 size, qint64 failAt = -1)
        : m_size(size)
        , m_failAt(failAt)
    {
    }

    qint64 size() const override { return m_size; }
    qint64 read(char* buffer, qint64 capacity) override
    {
        if (m_failAt >= 0 && m_position >= m_failAt)
            throw std::runtime_error("the disk went away");
        const qint64 length = std::min(capacity, m_size - m_position);
        for (qint64 i = 0; i < length; ++i)
            buffer[i] = patternByte(m_position + i);
        m_position += length;
        return length;
    }
    void rewind() override { m_position = 0; }

private:
    qint64 m_size;
    qint64 m_failAt;
    qint64 m_position = 0;
};

// Keeps what a success answer's body brought; `failAfter`, when set, makes writing fail past that many bytes.
class MemorySink final : public ProviderResponseSink {
public:
    explicit MemorySink(qint64 failAfter = -1)
        : m_failAfter(failAfter)
    {
    }

    void write(const char* data, qint64 length) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_failAfter >= 0 && m_bytes.size() + length > m_failAfter)
            throw std::runtime_error("the disk is full");
        m_bytes.append(data, length);
    }

    QByteArray bytes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    qint64 m_failAfter;
};

inline HttpReply sendNow(ProviderRequest request, CancellationToken cancellation = {})
{
    return runTask(ProviderNetwork::send(std::move(request), std::move(cancellation)));
}

// A Drive request of the signed-in account holding `token`, to the fake of the shared endpoints.
inline ProviderRequest driveRequest(const QString& token, const QUrl& url, const QByteArray& method = "GET")
{
    ProviderRequest request = ProviderNetwork::request(url, method);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

// A resumable Drive upload session for a file of `size` bytes, as the fake answers its opening.
inline QUrl openDriveUploadSession(const QString& token, const QString& name, qint64 size)
{
    ProviderRequest opening = driveRequest(token,
        QUrl(Endpoints::shared().googleDriveApi().toString()
            + QStringLiteral("/upload/drive/v3/files?uploadType=resumable")),
        "POST");
    opening.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    opening.setRawHeader("X-Upload-Content-Length", QByteArray::number(size));
    opening.setBody(R"({"name":")" + name.toUtf8() + R"("})");
    const HttpReply opened = sendNow(opening);
    EXPECT_EQ(opened.status, 200);
    return QUrl(opened.header(QStringLiteral("Location")).value_or(QString()));
}

// The request that sends a whole file of `size` pattern bytes into `session` in one go.
inline ProviderRequest driveWholeFileUpload(const QString& token, const QUrl& session, qint64 size)
{
    ProviderRequest upload = driveRequest(token, session, "PUT");
    upload.setRawHeader("Content-Range", "bytes 0-" + QByteArray::number(size - 1) + '/' + QByteArray::number(size));
    upload.setBody(std::make_shared<PatternBody>(size));
    return upload;
}

// The error a request throws, as the type asked for; fails the test when it throws nothing or something else.
template <typename ErrorType> std::optional<ErrorType> failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ErrorType& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

} // namespace tarnwick::test
