#include "app/engine/sign_in/loopback_http_request.h"

#include <QList>

namespace tarnwick {

namespace {

LoopbackHttpRequest withReading(LoopbackHttpRequest::Reading reading)
{
    LoopbackHttpRequest request;
    request.reading = reading;
    return request;
}

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c <= ' ' || c >= 127)
            return false;
    }
    return true;
}

bool isHttp1(const QByteArray& version)
{
    return version.size() == 8 && version.startsWith("HTTP/1.") && version.at(7) >= '0' && version.at(7) <= '9';
}

// The path and query a request line names: "/path?query" as browsers send it, or the absolute form a proxy would.
QUrl targetOf(const QByteArray& text)
{
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    if (text.startsWith('/'))
        return url;
    if (url.scheme() != u"http" || !url.path().startsWith(u'/'))
        return {};
    QUrl target;
    target.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    if (url.hasQuery())
        target.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return target;
}

} // namespace

LoopbackHttpRequest LoopbackHttpRequest::read(const QByteArray& received)
{
    // Browsers end lines with CRLF; a bare LF is taken too, as HTTP/1.1 asks of a lenient server.
    qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        headEnd = received.indexOf("\n\n");
    if (headEnd < 0)
        return withReading(received.size() > maximumHeadSize ? Reading::tooLarge : Reading::incomplete);
    if (headEnd > maximumHeadSize)
        return withReading(Reading::tooLarge);

    // A client may send empty lines before its request line.
    QByteArray head = received.left(headEnd);
    while (head.startsWith("\r\n") || head.startsWith('\n'))
        head.remove(0, head.startsWith('\n') ? 1 : 2);
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray requestLine = (lineEnd < 0 ? head : head.left(lineEnd)).trimmed();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || !isHttp1(parts.at(2)))
        return withReading(Reading::malformed);
    const QUrl target = targetOf(parts.at(1));
    if (!target.isValid() || !target.path().startsWith(u'/'))
        return withReading(Reading::malformed);

    LoopbackHttpRequest request = withReading(Reading::complete);
    request.method = parts.at(0);
    request.target = target;
    return request;
}

} // namespace tarnwick
