#include "tools/fake_cloud/box_settings.h"

#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/json_body.h"

namespace tarnwick::fakecloud {

namespace {

constexpr ControlField settingFields[]
    = { { "partSize", FieldType::Integer }, { "minimumSessionFileSize", FieldType::Integer },
          { "commitProcessingResponses", FieldType::Integer }, { "commitRetryAfterSeconds", FieldType::Integer },
          { "downloadNotReadyResponses", FieldType::Integer }, { "downloadRetryAfterSeconds", FieldType::Integer } };

// Parts are held in memory while they arrive, so their size stays modest.
constexpr qint64 largestPartSize = 128 * 1024 * 1024;

} // namespace

BoxSettings::Values BoxSettings::values() const
{
    const std::lock_guard lock(m_mutex);
    return m_values;
}

std::optional<int> BoxSettings::takeDownloadNotReady()
{
    const std::lock_guard lock(m_mutex);
    if (m_values.downloadNotReadyResponses <= 0)
        return std::nullopt;
    --m_values.downloadNotReadyResponses;
    return m_values.downloadRetryAfterSeconds;
}

void BoxSettings::reset()
{
    const std::lock_guard lock(m_mutex);
    m_values = Values();
}

QJsonObject BoxSettings::toJson() const
{
    const Values values = this->values();
    return { { QStringLiteral("partSize"), values.partSize },
        { QStringLiteral("minimumSessionFileSize"), values.minimumSessionFileSize },
        { QStringLiteral("commitProcessingResponses"), values.commitProcessingResponses },
        { QStringLiteral("commitRetryAfterSeconds"), values.commitRetryAfterSeconds },
        { QStringLiteral("downloadNotReadyResponses"), values.downloadNotReadyResponses },
        { QStringLiteral("downloadRetryAfterSeconds"), values.downloadRetryAfterSeconds } };
}

void BoxSettings::registerOn(Router& router)
{
    router.add("control", "GET", "/_control/box/settings", "control.box.settings.get",
        [this](Exchange& exchange) { exchange.respondJson(200, toJson()); });
    router.add("control", "PUT", "/_control/box/settings", "control.box.settings.set",
        [this](Exchange& exchange) { update(exchange); });
}

void BoxSettings::update(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, settingFields);
    if (!body)
        return;
    const auto number
        = [&](const char* name, qint64 fallback) { return body->value(QLatin1String(name)).toInteger(fallback); };
    Values updated = values();
    updated.partSize = number("partSize", updated.partSize);
    updated.minimumSessionFileSize = number("minimumSessionFileSize", updated.minimumSessionFileSize);
    const qint64 commitProcessing = number("commitProcessingResponses", updated.commitProcessingResponses);
    const qint64 commitRetryAfter = number("commitRetryAfterSeconds", updated.commitRetryAfterSeconds);
    const qint64 downloadNotReady = number("downloadNotReadyResponses", updated.downloadNotReadyResponses);
    const qint64 downloadRetryAfter = number("downloadRetryAfterSeconds", updated.downloadRetryAfterSeconds);
    QString problem;
    if (updated.partSize < 1 || updated.partSize > largestPartSize)
        problem = QStringLiteral("\"partSize\" must be from 1 to %1").arg(largestPartSize);
    else if (updated.minimumSessionFileSize < 0)
        problem = QStringLiteral("\"minimumSessionFileSize\" must not be negative");
    else if (commitProcessing < 0 || commitProcessing > 1000 || downloadNotReady < 0 || downloadNotReady > 1000)
        problem = QStringLiteral("the numbers of 202 answers must be from 0 to 1000");
    else if (commitRetryAfter < 0 || commitRetryAfter > 3600 || downloadRetryAfter < 0 || downloadRetryAfter > 3600)
        problem = QStringLiteral("a Retry-After must be from 0 to 3600 seconds");
    if (!problem.isEmpty()) {
        respondControlError(exchange, 400, problem);
        return;
    }
    updated.commitProcessingResponses = static_cast<int>(commitProcessing);
    updated.commitRetryAfterSeconds = static_cast<int>(commitRetryAfter);
    updated.downloadNotReadyResponses = static_cast<int>(downloadNotReady);
    updated.downloadRetryAfterSeconds = static_cast<int>(downloadRetryAfter);
    {
        const std::lock_guard lock(m_mutex);
        m_values = updated;
    }
    exchange.respondJson(200, toJson());
}

} // namespace tarnwick::fakecloud
