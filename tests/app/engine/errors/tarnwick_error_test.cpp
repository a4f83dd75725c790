#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "core/storage/storage_error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Case = TarnwickError::Case;

struct StatusCase {
    int status;
    std::optional<QByteArray> body;
    std::optional<QString> fallback;
    Case expectedCase;
    QString expectedDescription;
    std::optional<int> expectedHTTPStatus;
};

const QByteArray nestedMessage = R"({"error": {"message": "Slow down"}})";
const QByteArray plainError = R"({"error": "rate limited", "message": "top-level"})";

TEST(TarnwickErrorMapping, EveryStatusGivesItsCase)
{
    const std::vector<StatusCase> cases = {
        { -1, std::nullopt, std::nullopt, Case::networkFailure, "Network failure: Network error", std::nullopt },
        { -1, std::nullopt, QStringLiteral("offline"), Case::networkFailure, "Network failure: offline", std::nullopt },
        { 400, std::nullopt, std::nullopt, Case::invalidRequest, "Invalid request: Bad Request", std::nullopt },
        { 401, std::nullopt, std::nullopt, Case::authFailure, "Authentication failure: Unauthorized", std::nullopt },
        { 403, std::nullopt, std::nullopt, Case::authFailure, "Authentication failure: Forbidden", std::nullopt },
        { 403, nestedMessage, QStringLiteral("ignored"), Case::authFailure, "Authentication failure: Slow down",
            std::nullopt },
        { 404, nestedMessage, std::nullopt, Case::fileNotFound, "File not found", std::nullopt },
        { 409, std::nullopt, std::nullopt, Case::permanentFailure, "Permanent failure (HTTP 409): Conflict", 409 },
        { 429, nestedMessage, std::nullopt, Case::retryableFailure, "Retryable failure (HTTP 429): Slow down", 429 },
        { 429, plainError, std::nullopt, Case::retryableFailure, "Retryable failure (HTTP 429): Rate limit exceeded",
            429 },
        { 500, std::nullopt, std::nullopt, Case::retryableFailure, "Retryable failure (HTTP 500): Server error", 500 },
        { 503, QByteArray("not json"), QStringLiteral("busy"), Case::retryableFailure,
            "Retryable failure (HTTP 503): busy", 503 },
        { 507, nestedMessage, std::nullopt, Case::quotaExceeded, "Storage quota exceeded", std::nullopt },
        { 599, std::nullopt, std::nullopt, Case::retryableFailure, "Retryable failure (HTTP 599): Server error", 599 },
        { 0, std::nullopt, std::nullopt, Case::httpError, "HTTP error 0", std::nullopt },
        { 302, std::nullopt, std::nullopt, Case::httpError, "HTTP error 302", std::nullopt },
        { 402, std::nullopt, std::nullopt, Case::httpError, "HTTP error 402", std::nullopt },
        { 418, QByteArray(R"({"message": "teapot"})"), std::nullopt, Case::httpError, "HTTP error 418", std::nullopt },
        { 418, QByteArray(R"({"message": "teapot"})"), QStringLiteral("short and stout"), Case::httpError,
            "HTTP 418: short and stout", std::nullopt },
        { 430, nestedMessage, std::nullopt, Case::httpError, "HTTP 430: Slow down", std::nullopt },
        { 600, std::nullopt, std::nullopt, Case::httpError, "HTTP error 600", std::nullopt },
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.status);
        const TarnwickError error = TarnwickError::from(c.status, c.body, c.fallback);
        EXPECT_EQ(error.errorCase(), c.expectedCase);
        EXPECT_EQ(error.description(), c.expectedDescription);
        EXPECT_EQ(error.httpStatus(), c.expectedHTTPStatus);
        EXPECT_EQ(error.retryAfter(), std::nullopt);
        if (c.expectedCase == Case::httpError) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.data(), c.body);
        }
    }
}

TEST(TarnwickErrorMapping, OnlyTheNestedErrorMessageIsRead)
{
    EXPECT_EQ(TarnwickError::errorMessage(nestedMessage), QStringLiteral("Slow down"));
    EXPECT_EQ(TarnwickError::errorMessage(std::nullopt), std::nullopt);
    EXPECT_EQ(TarnwickError::errorMessage(QByteArray("{")), std::nullopt);
    EXPECT_EQ(TarnwickError::errorMessage(QByteArray("[1, 2]")), std::nullopt);
    EXPECT_EQ(TarnwickError::errorMessage(plainError), std::nullopt);
    EXPECT_EQ(TarnwickError::errorMessage(QByteArray(R"({"error": {"message": 42}})")), std::nullopt);
}

TEST(TarnwickErrorText, EveryCaseDescribesItself)
{
    const StorageError cause = StorageError::forbidden();
    const std::vector<std::pair<TarnwickError, QString>> cases = {
        { TarnwickError::permanentFailure("Conflict", 409), "Permanent failure (HTTP 409): Conflict" },
        { TarnwickError::permanentFailure("Conflict"), "Permanent failure: Conflict" },
        { TarnwickError::retryableFailure("busy", 503, 30.7), "Retryable failure (HTTP 503): busy (retry after 30s)" },
        { TarnwickError::retryableFailure("busy"), "Retryable failure: busy" },
        { TarnwickError::retryableFailure("busy", std::nullopt, 2.0), "Retryable failure: busy (retry after 2s)" },
        { TarnwickError::retryableFailure("busy", 503, std::numeric_limits<double>::infinity()),
            "Retryable failure (HTTP 503): busy" },
        { TarnwickError::authFailure("expired"), "Authentication failure: expired" },
        { TarnwickError::networkFailure("down"), "Network failure: down" },
        { TarnwickError::invalidRequest("bad"), "Invalid request: bad" },
        { TarnwickError::cannotOpenFile(std::make_exception_ptr(cause)), "Cannot open file: Access forbidden." },
        { TarnwickError::invalidSession("gone"), "Invalid session: gone" },
        { TarnwickError::unexpectedResponse("odd"), "Unexpected response: odd" },
        { TarnwickError::httpError(418, std::nullopt, QStringLiteral("teapot")), "HTTP 418: teapot" },
        { TarnwickError::httpError(418), "HTTP error 418" },
        { TarnwickError::quotaExceeded(), "Storage quota exceeded" },
        { TarnwickError::fileNotFound(), "File not found" },
        { TarnwickError::aborted(), "Operation aborted" },
    };
    for (const auto& [error, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(error.description(), text);
        EXPECT_EQ(QString::fromUtf8(error.what()), text);
        EXPECT_EQ(error.domain(), QStringLiteral("TarnwickError"));
        EXPECT_EQ(error.isQuotaExceeded(), error.errorCase() == Case::quotaExceeded);
    }
}

TEST(MakeTarnwickError, CarriesDomainCodeMessageAndOnlyAGivenCause)
{
    const Error plain = makeTarnwickError(TarnwickErrorCode::tokenUnavailable, QStringLiteral("No token"));
    EXPECT_EQ(plain.domain(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(plain.code(), 2);
    EXPECT_EQ(plain.description(), QStringLiteral("No token"));
    EXPECT_FALSE(plain.underlying());
    EXPECT_TRUE(plain.userInfo().isEmpty());

    const Error wrapped = makeTarnwickError(
        TarnwickErrorCode::unauthorized, QStringLiteral("Unauthorized"), std::make_exception_ptr(HTTPStatusError(401)));
    EXPECT_EQ(wrapped.code(), 401);
    EXPECT_FALSE(wrapped.userInfo().contains(QStringLiteral("httpStatus")));
    try {
        std::rethrow_exception(wrapped.underlying());
    } catch (const HTTPStatusError& cause) {
        EXPECT_EQ(cause.domain(), QStringLiteral("HTTP"));
        EXPECT_EQ(cause.code(), 401);
        EXPECT_EQ(HTTPStatusError::statusOf(cause), 401);
    }
    EXPECT_EQ(HTTPStatusError::statusOf(plain), std::nullopt);
}

} // namespace
} // namespace tarnwick
