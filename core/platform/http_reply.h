#pragma once

#include "core/retry/http_parsing.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

// One answered HTTP request.
struct HttpReply {
    int status = 0;
    QByteArray body;
    // Names as the server sent them; HTTPParsing looks them up without regard to letter case.
    HTTPHeaders headers;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The value of the first header of this name in any letter case; nothing when there is none.
    std::optional<QString> header(const QString& name) const;
};

} // namespace tarnwick
