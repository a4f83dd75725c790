#include "tools/fake_cloud/box_request.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/decimal_number.h"
#include "tools/fake_cloud/json_body.h"

namespace tarnwick::fakecloud::box {

std::optional<qint64> queryNumber(Exchange& exchange, const char* name, qint64 fallback)
{
    if (!exchange.hasParam(name))
        return fallback;
    const std::optional<qint64> value = parseDecimal<qint64>(exchange.param(name));
    if (!value)
        badRequest(QStringLiteral("Invalid value '%1' for query parameter '%2'")
                       .arg(QString::fromStdString(exchange.param(name)), QLatin1String(name)))
            .report(exchange);
    return value;
}

std::optional<QJsonObject> readRequestJson(Exchange& exchange)
{
    std::optional<QJsonObject> body = readJsonObject(exchange);
    if (!body)
        badRequest(QStringLiteral("Could not parse JSON")).report(exchange);
    return body;
}

void answerFound(Exchange& exchange, const std::optional<QJsonObject>& resource)
{
    if (resource)
        exchange.respondJson(200, *resource);
    else
        notFound().report(exchange);
}

void answerChange(
    Exchange& exchange, CloudState& state, const std::optional<Problem>& problem, int status, const QJsonObject& body)
{
    if (problem) {
        problem->report(exchange);
        return;
    }
    state.persistence.markDirty();
    if (status == 204)
        exchange.respondEmpty(status);
    else
        exchange.respondJson(status, body);
}

} // namespace tarnwick::fakecloud::box
