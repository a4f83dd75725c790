#pragma once

#include "core/retry/http_parsing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace tarnwick {

// The status and headers of an answer, put together from the header lines as they arrive.
//
// Interim answers (1xx) come before the final one, each with a status line and headers of its own: a status line
// starts the head afresh, so only the last answer's headers remain. A line that starts with a blank continues the
// header before it (obsolete line folding), joined with one space. Trailer lines after a chunked body join the head.
class ResponseHead {
public:
    // One line as received, line end included.
    void addLine(QByteArrayView line);

    // The last status line's code; 0 before any.
    int status() const { return m_status; }
    // The headers of the last answer, names as sent; of two with one name in any letter case, the first.
    HTTPHeaders headers() const;

private:
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_lines;
};

} // namespace tarnwick
