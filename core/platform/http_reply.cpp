#include "core/platform/http_reply.h"

namespace tarnwick {

std::optional<QString> HttpReply::header(const QString& name) const
{
    return HTTPParsing::header(headers, name);
}

} // namespace tarnwick
