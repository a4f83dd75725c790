#include "app/services/network/response_head.h"

namespace tarnwick {

void ResponseHead::addLine(QByteArrayView received)
{
    QByteArray line = received.toByteArray();
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    if (line.isEmpty())
        return;
    if (line.startsWith("HTTP/")) {
        const QByteArray afterVersion = line.mid(line.indexOf(' ') + 1).trimmed();
        bool ok = false;
        const int status = afterVersion.left(3).toInt(&ok);
        if (ok && line.indexOf(' ') > 0) {
            m_status = status;
            m_lines.clear();
            return;
        }
    }
    if (line.front() == ' ' || line.front() == '\t') {
        if (!m_lines.isEmpty()) {
            QByteArray& value = m_lines.last().second;
            const QByteArray more = line.trimmed();
            if (!more.isEmpty())
                value += value.isEmpty() ? more : ' ' + more;
        }
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    m_lines.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
}

HTTPHeaders ResponseHead::headers() const
{
    HTTPHeaders headers;
    for (const auto& [name, value] : m_lines) {
        const QString key = QString::fromLatin1(name);
        if (!HTTPParsing::header(headers, key))
            headers.insert(key, QString::fromLatin1(value));
    }
    return headers;
}

} // namespace tarnwick
