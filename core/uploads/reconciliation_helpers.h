#pragma once

#include "core/cancellation_token.h"
#include "core/core_tarnwick_constants.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick {

// Questions to answer before an interrupted resumable upload is resumed: is its session URL usable, how many bytes
// does the provider hold, and has it failed so often that it should rest. Nothing here throws or logs: failures
// are answered with no value, false or no change.
//
// The failed-attempt bookkeeping lives in the entries of an upload-state document ({"uploads": {key: entry},
// "timestamp": …}). When the document is owned by a store in this process, the edit goes through that store;
// otherwise the file is read, changed and replaced atomically.
class ReconciliationHelpers {
public:
    // "<supportFolder>/CoreTarnwick/uploads.json".
    static QString uploadsFileURL(const QString& supportFolder);

    static bool isValidSessionURL(const QString& sessionURL);

    // The next byte offset to send, from an empty "PUT" with "Content-Range: bytes */<size>": on a 308 one past the
    // last byte "Range" names, 0 without a readable "Range"; on a 2xx (the upload is complete) the file size. No
    // value on a transport failure, a time-out, a cancellation, a status other than 308 or 2xx, or a range that
    // cannot be this file's (not starting at 0, or past its size).
    // Requests go through ProviderNetwork, so the provider hosts' trust applies.
    static QCoro::Task<std::optional<qint64>> queryUploadedOffset(
        QString sessionURL, qint64 fileSize, std::chrono::milliseconds timeout, CancellationToken cancellation = {});
    // Up to `maxAttempts` queries with a backoff wait after each unanswered one. Cancelling ends the wait at once and
    // makes the remaining queries answer nothing without a request.
    static QCoro::Task<std::optional<qint64>> queryUploadedOffsetWithRetry(
        QString sessionURL, qint64 fileSize, int maxAttempts, CancellationToken cancellation = {});
    // 0 when a one-byte "GET" of the session answers 2xx; no value otherwise.
    static QCoro::Task<std::optional<qint64>> probeSession(QString urlString, CancellationToken cancellation = {});

    static std::optional<int> failedAttempts(const QString& uploadsFileURL, const QString& key);
    static std::optional<QDateTime> lastFailedAttemptDate(const QString& uploadsFileURL, const QString& key);
    static std::optional<int> incrementFailedAttempts(const QString& uploadsFileURL, const QString& key);
    static void resetFailedAttempts(const QString& uploadsFileURL, const QString& key);
    static bool shouldRetry(const QString& uploadsFileURL, const QString& key, int maxAttempts,
        std::chrono::seconds cooldown = std::chrono::seconds(qint64(CoreTarnwickConstants::failedAttemptCooldown)));
};

} // namespace tarnwick
