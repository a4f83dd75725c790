#include "core/platform/provider_request.h"

namespace tarnwick {

ProviderRequest::ProviderRequest(QUrl url, QByteArray method)
    : m_url(std::move(url))
    , m_method(std::move(method))
{
}

void ProviderRequest::setRawHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    m_headers.append({ name, value });
}

QByteArray ProviderRequest::rawHeader(const QByteArray& name) const
{
    for (const auto& header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool ProviderRequest::hasRawHeader(const QByteArray& name) const
{
    for (const auto& header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ProviderRequest::setBody(QByteArray body)
{
    m_body = std::move(body);
    m_bodySource.reset();
}

void ProviderRequest::setBody(std::shared_ptr<ProviderRequestBody> body)
{
    m_bodySource = std::move(body);
    m_body.clear();
}

} // namespace tarnwick
