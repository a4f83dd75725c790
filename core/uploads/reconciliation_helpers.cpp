#include "core/uploads/reconciliation_helpers.h"

#include "core/clock.h"
#include "core/integer_range.h"
#include "core/log_once.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"
#include "core/retry/http_parsing.h"
#include "core/retry/retry_policy.h"
#include "core/uploads/internet_date_time.h"
#include "core/uploads/upload_state_document_owner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarnwick {

namespace {
// A request to a session URL with the provider hosts' trust; nothing for a URL that cannot be parsed or an
// endpoints file that cannot be used.
std::optional<ProviderRequest> sessionRequest(const QString& sessionURL, QByteArray method)
{
    const QUrl url(sessionURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    try {
        return ProviderNetwork::request(url, std::move(method));
    } catch (const EndpointsError&) {
        return std::nullopt;
    }
}

// Sends the request and waits for the whole answer; nothing when `cancellation` is cancelled before it is sent or
// meanwhile, or when no answer came.
QCoro::Task<std::optional<HttpReply>> send(ProviderRequest request, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        co_return std::nullopt;
    std::optional<HttpReply> reply;
    try {
        auto sending = ProviderNetwork::send(std::move(request), std::move(cancellation));
        reply = co_await std::move(sending);
    } catch (const std::exception&) {
        reply.reset();
    }
    co_return reply;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::optional<QJsonObject> readDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonObject> entryInFile(const QString& path, const QString& key)
{
    const std::optional<QJsonObject> root = readDocument(path);
    if (!root)
        return std::nullopt;
    const QJsonValue uploads = root->value(QStringLiteral("uploads"));
    if (!uploads.isObject())
        return std::nullopt;
    const QJsonValue entry = uploads.toObject().value(key);
    if (!entry.isObject())
        return std::nullopt;
    return entry.toObject();
}

std::optional<QJsonObject> entry(const QString& path, const QString& key)
{
    std::optional<QJsonObject> found;
    if (UploadStateDocumentOwner::withOwner(
            path, [&](UploadStateDocumentOwner& owner) { found = owner.entryObject(key); }))
        return found;
    return entryInFile(path, key);
}

// Edits the entry in the file: the whole document is rewritten, indented, atomically. False when the entry is
// missing or the write failed; the file is then unchanged.
bool editInFile(const QString& path, const QString& key, const std::function<bool(QJsonObject&)>& edit)
{
    std::optional<QJsonObject> root = readDocument(path);
    if (!root)
        return false;
    const QJsonValue uploadsValue = root->value(QStringLiteral("uploads"));
    if (!uploadsValue.isObject())
        return false;
    QJsonObject uploads = uploadsValue.toObject();
    const QJsonValue entryValue = uploads.value(key);
    if (!entryValue.isObject())
        return false;
    QJsonObject changed = entryValue.toObject();
    if (!edit(changed))
        return false;
    uploads.insert(key, changed);
    root->insert(QStringLiteral("uploads"), uploads);
    root->insert(QStringLiteral("timestamp"), InternetDateTime::format(Clock::shared().now()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(*root).toJson(QJsonDocument::Indented));
    return file.commit();
}

bool editEntry(const QString& path, const QString& key, const std::function<bool(QJsonObject&)>& edit)
{
    bool edited = false;
    if (UploadStateDocumentOwner::withOwner(
            path, [&](UploadStateDocumentOwner& owner) { edited = owner.editEntryObject(key, edit); }))
        return edited;
    return editInFile(path, key, edit);
}
} // namespace

QString ReconciliationHelpers::uploadsFileURL(const QString& supportFolder)
{
    return supportFolder + QStringLiteral("/CoreTarnwick/uploads.json");
}

bool ReconciliationHelpers::isValidSessionURL(const QString& sessionURL)
{
    if (sessionURL != sessionURL.trimmed())
        return false;
    const QUrl url(sessionURL, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    if (url.scheme().toLower() != u"https")
        return false;
    if (url.host().isEmpty())
        return false;
    // Characters as the user sees them: count grapheme-like units by code points.
    return sessionURL.toUcs4().size() >= CoreTarnwickConstants::minimumSessionURLLength;
}

QCoro::Task<std::optional<qint64>> ReconciliationHelpers::queryUploadedOffset(
    QString sessionURL, qint64 fileSize, std::chrono::milliseconds timeout, CancellationToken cancellation)
{
    std::optional<ProviderRequest> request = sessionRequest(sessionURL, "PUT");
    if (!request)
        co_return std::nullopt;
    request->setRawHeader("Content-Range", "bytes */" + QByteArray::number(fileSize));
    request->setTransferTimeout(timeout);
    auto exchange = send(std::move(*request), std::move(cancellation));
    const std::optional<HttpReply> reply = co_await std::move(exchange);
    if (!reply)
        co_return std::nullopt;
    const int status = reply->status;
    // A 2xx means the session finished: the provider holds the whole file, whatever "Range" says.
    if (isSuccess(status))
        co_return fileSize;
    // Drive's "resume incomplete" is a 308.
    if (status != 308)
        co_return std::nullopt;
    const std::optional<QString> rangeHeader = reply->header(QStringLiteral("Range"));
    if (!rangeHeader)
        co_return 0;
    const std::optional<HTTPParsing::ByteRange> range = HTTPParsing::parseByteRange(*rangeHeader);
    // A range that cannot be read tells nothing about what is held: the upload starts over within the session.
    if (!range)
        co_return 0;
    co_return HTTPParsing::nextOffset(*range, fileSize);
}

QCoro::Task<std::optional<qint64>> ReconciliationHelpers::queryUploadedOffsetWithRetry(
    QString sessionURL, qint64 fileSize, int maxAttempts, CancellationToken cancellation)
{
    if (maxAttempts < 1)
        co_return std::nullopt;
    const auto timeout = std::chrono::milliseconds(qint64(CoreTarnwickConstants::statusQueryTimeout * 1000));
    for (int attempt = 0;; ++attempt) {
        auto query = queryUploadedOffset(sessionURL, fileSize, timeout, cancellation);
        if (const std::optional<qint64> offset = co_await std::move(query))
            co_return offset;
        auto wait = RetryPolicy::sleep(attempt + 1, CoreTarnwickConstants::reconcileBaseDelay,
            CoreTarnwickConstants::maxBackoffDelay, cancellation);
        co_await std::move(wait);
        if (attempt + 1 == maxAttempts)
            co_return std::nullopt;
    }
}

QCoro::Task<std::optional<qint64>> ReconciliationHelpers::probeSession(
    QString urlString, CancellationToken cancellation)
{
    std::optional<ProviderRequest> request = sessionRequest(urlString, "GET");
    if (!request)
        co_return std::nullopt;
    request->setRawHeader("Range", "bytes=0-0");
    request->setTransferTimeout(std::chrono::milliseconds(qint64(CoreTarnwickConstants::sessionProbeTimeout * 1000)));
    auto exchange = send(std::move(*request), std::move(cancellation));
    const std::optional<HttpReply> reply = co_await std::move(exchange);
    if (!reply || !isSuccess(reply->status))
        co_return std::nullopt;
    co_return 0;
}

namespace {
// The entry's count as an integer; a number out of the integer range reads as absent, as a missing one does.
std::optional<int> attemptCount(const QJsonObject& entry, const QString& key)
{
    const QJsonValue count = entry.value(QStringLiteral("failedAttempts"));
    if (!count.isDouble())
        return std::nullopt;
    const std::optional<int> value = IntegerRange::truncated<int>(count.toDouble());
    if (!value && LogOnce::first(QStringLiteral("[ReconciliationHelpers] failedAttempts ") + key))
        qWarning(
            "[ReconciliationHelpers] The failed-attempt count of %s is out of range; read as absent.", qPrintable(key));
    return value;
}
} // namespace

std::optional<int> ReconciliationHelpers::failedAttempts(const QString& uploadsFileURL, const QString& key)
{
    const std::optional<QJsonObject> found = entry(uploadsFileURL, key);
    if (!found)
        return std::nullopt;
    return attemptCount(*found, key);
}

std::optional<QDateTime> ReconciliationHelpers::lastFailedAttemptDate(const QString& uploadsFileURL, const QString& key)
{
    const std::optional<QJsonObject> found = entry(uploadsFileURL, key);
    if (!found)
        return std::nullopt;
    const QJsonValue date = found->value(QStringLiteral("lastFailedAttempt"));
    if (!date.isString())
        return std::nullopt;
    return InternetDateTime::parse(date.toString());
}

std::optional<int> ReconciliationHelpers::incrementFailedAttempts(const QString& uploadsFileURL, const QString& key)
{
    int newCount = 0;
    const bool written = editEntry(uploadsFileURL, key, [&newCount, &key](QJsonObject& changed) {
        newCount = IntegerRange::saturated<int>(qint64(attemptCount(changed, key).value_or(0)) + 1);
        changed.insert(QStringLiteral("failedAttempts"), newCount);
        changed.insert(QStringLiteral("lastFailedAttempt"), InternetDateTime::format(Clock::shared().now()));
        return true;
    });
    if (!written)
        return std::nullopt;
    return newCount;
}

void ReconciliationHelpers::resetFailedAttempts(const QString& uploadsFileURL, const QString& key)
{
    editEntry(uploadsFileURL, key, [](QJsonObject& changed) {
        changed.insert(QStringLiteral("failedAttempts"), 0);
        return true;
    });
}

bool ReconciliationHelpers::shouldRetry(
    const QString& uploadsFileURL, const QString& key, int maxAttempts, std::chrono::seconds cooldown)
{
    const std::optional<int> count = failedAttempts(uploadsFileURL, key);
    if (count && *count < maxAttempts)
        return true;
    const std::optional<QDateTime> last = lastFailedAttemptDate(uploadsFileURL, key);
    if (!last)
        return true;
    if (last->msecsTo(Clock::shared().now()) > qint64(cooldown.count()) * 1000) {
        resetFailedAttempts(uploadsFileURL, key);
        return true;
    }
    return false;
}

} // namespace tarnwick
