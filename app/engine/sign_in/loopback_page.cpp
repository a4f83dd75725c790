#include "app/engine/sign_in/loopback_page.h"

namespace tarnwick {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

} // namespace

QByteArray LoopbackPage::response() const
{
    const QByteArray body
        = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tarnwick</title>"
                         "</head>\n<body><p>%1</p></body></html>\n")
              .arg(text.toHtmlEscaped())
              .toUtf8();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n";
    if (status == 405)
        head += "Allow: GET\r\n";
    return head + "\r\n" + body;
}

} // namespace tarnwick
