#include "app/engine/sign_in/loopback_http_request.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Reading = LoopbackHttpRequest::Reading;

TEST(LoopbackHttpRequest, ReadsTheRequestLineOnceTheHeadIsComplete)
{
    struct Case {
        const char* name;
        QByteArray received;
        Reading reading;
        QByteArray method;
        QString pathAndQuery;
    };
    const std::vector<Case> cases {
        { "a browser's redirect", "GET /?code=4%2F0Ab&state=xyz HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n",
            Reading::complete, "GET", "/?code=4%2F0Ab&state=xyz" },
        { "HTTP/1.0, bare line feeds", "GET /oauth/dropbox?code=c HTTP/1.0\n\n", Reading::complete, "GET",
            "/oauth/dropbox?code=c" },
        { "empty lines before the request", "\r\nGET /a HTTP/1.1\r\n\r\n", Reading::complete, "GET", "/a" },
        { "the absolute form", "GET http://127.0.0.1:5/cb?state=s HTTP/1.1\r\n\r\n", Reading::complete, "GET",
            "/cb?state=s" },
        { "another method", "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Reading::complete, "POST", "/x" },
        { "headers still coming", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", Reading::incomplete, "", "" },
        { "nothing yet", "", Reading::incomplete, "", "" },
        { "HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", Reading::malformed, "", "" },
        { "no version", "GET /\r\n\r\n", Reading::malformed, "", "" },
        { "a target that is no path", "GET example.com HTTP/1.1\r\n\r\n", Reading::malformed, "", "" },
        { "another scheme", "GET ftp://127.0.0.1/ HTTP/1.1\r\n\r\n", Reading::malformed, "", "" },
        { "TLS on the plain port", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
            Reading::malformed, "", "" },
        { "a head past the bound",
            "GET / HTTP/1.1\r\nCookie: " + QByteArray(LoopbackHttpRequest::maximumHeadSize, 'a') + "\r\n\r\n",
            Reading::tooLarge, "", "" },
        { "an endless head", QByteArray(LoopbackHttpRequest::maximumHeadSize + 1, 'a'), Reading::tooLarge, "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackHttpRequest request = LoopbackHttpRequest::read(c.received);
        EXPECT_EQ(request.reading, c.reading);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target.toString(QUrl::FullyEncoded), c.pathAndQuery);
    }
}

} // namespace
} // namespace tarnwick
