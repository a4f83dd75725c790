// Which proxy a request goes through, as curl decides it from the environment.

#include "app/services/network/proxy_settings.h"

#include <QMap>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(ProxySettings, ChoosesTheVariableCurlWouldRead)
{
    struct Case {
        const char* name;
        QMap<QByteArray, QByteArray> environment;
        QString url;
        QByteArray proxy; // empty: direct
    };
    const std::vector<Case> cases {
        { "nothing set", {}, QStringLiteral("https://api.box.com/2.0"), {} },
        { "https_proxy for https", { { "https_proxy", "http://p:3128" } }, QStringLiteral("https://api.box.com"),
            "http://p:3128" },
        { "HTTPS_PROXY when the lowercase one is missing", { { "HTTPS_PROXY", "http://upper:1" } },
            QStringLiteral("https://api.box.com"), "http://upper:1" },
        { "lowercase before uppercase", { { "https_proxy", "http://lower:1" }, { "HTTPS_PROXY", "http://upper:1" } },
            QStringLiteral("https://api.box.com"), "http://lower:1" },
        { "http_proxy is not for https", { { "http_proxy", "http://p:1" } }, QStringLiteral("https://api.box.com"),
            {} },
        { "http_proxy for http", { { "http_proxy", "http://p:1" } }, QStringLiteral("http://127.0.0.1:9"),
            "http://p:1" },
        { "never HTTP_PROXY", { { "HTTP_PROXY", "http://p:1" } }, QStringLiteral("http://127.0.0.1:9"), {} },
        { "all_proxy as the fallback", { { "all_proxy", "socks5h://s:1080" } }, QStringLiteral("https://x.example"),
            "socks5h://s:1080" },
        { "ALL_PROXY last", { { "ALL_PROXY", "http://all:1" } }, QStringLiteral("https://x.example"), "http://all:1" },
        { "the scheme's own before all_proxy", { { "all_proxy", "http://all:1" }, { "https_proxy", "http://s:1" } },
            QStringLiteral("https://x.example"), "http://s:1" },
        { "an empty variable is unset", { { "https_proxy", "" }, { "all_proxy", "http://all:1" } },
            QStringLiteral("https://x.example"), "http://all:1" },
        { "no_proxy names the host", { { "https_proxy", "http://p:1" }, { "no_proxy", "x.example" } },
            QStringLiteral("https://x.example"), {} },
        { "NO_PROXY when no_proxy is missing", { { "https_proxy", "http://p:1" }, { "NO_PROXY", "x.example" } },
            QStringLiteral("https://x.example"), {} },
        { "no_proxy star", { { "https_proxy", "http://p:1" }, { "no_proxy", "*" } },
            QStringLiteral("https://x.example"), {} },
        { "no_proxy for another host", { { "https_proxy", "http://p:1" }, { "no_proxy", "y.example" } },
            QStringLiteral("https://x.example"), "http://p:1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QMap<QByteArray, QByteArray> environment = c.environment;
        const auto proxy = ProxySettings::forUrl(
            QUrl(c.url), [&environment](const char* name) { return environment.value(QByteArray(name)); });
        EXPECT_EQ(proxy ? proxy->url : QByteArray(), c.proxy);
    }
}

TEST(ProxySettings, NoProxyMatchesNamesBelowAndAddressRanges)
{
    struct Case {
        QByteArray noProxy;
        QString host;
        bool bypasses;
    };
    const std::vector<Case> cases {
        { "example.com", QStringLiteral("example.com"), true },
        { "example.com", QStringLiteral("api.example.com"), true },
        { ".example.com", QStringLiteral("api.example.com"), true },
        { ".example.com", QStringLiteral("example.com"), true },
        { "example.com", QStringLiteral("badexample.com"), false },
        { "EXAMPLE.com", QStringLiteral("Api.Example.COM"), true },
        { "example.com.", QStringLiteral("example.com"), true },
        { "example.com", QStringLiteral("example.com."), true },
        { "a.test, example.com", QStringLiteral("example.com"), true },
        { "a.test example.com", QStringLiteral("example.com"), true },
        { "a.test,,example.com", QStringLiteral("example.com"), true },
        { "localhost", QStringLiteral("127.0.0.1"), false },
        { "127.0.0.1", QStringLiteral("127.0.0.1"), true },
        { "127.0.0.0/8", QStringLiteral("127.1.2.3"), true },
        { "10.0.0.0/8", QStringLiteral("127.0.0.1"), false },
        { "::1", QStringLiteral("[::1]"), true },
        { "fd00::/8", QStringLiteral("fd12::5"), true },
        { "example.com:443", QStringLiteral("example.com"), false },
        { "", QStringLiteral("example.com"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QByteArray(c.noProxy + " / " + c.host.toUtf8()).toStdString());
        EXPECT_EQ(ProxySettings::bypasses(c.noProxy, c.host), c.bypasses);
    }
}

TEST(ProxySettings, ShowsAProxyWithoutItsCredentials)
{
    struct Case {
        QByteArray url;
        QString shown;
    };
    const std::vector<Case> cases {
        { "http://ada:s3cret@proxy.example:3128", QStringLiteral("http://proxy.example:3128") },
        { "proxy.example:8080", QStringLiteral("http://proxy.example:8080") },
        { "proxy.example", QStringLiteral("http://proxy.example:1080") },
        { "https://ada:s3cret@proxy.example", QStringLiteral("https://proxy.example:443") },
        { "socks5h://[::1]:9050", QStringLiteral("socks5h://[::1]:9050") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(ProxySettings::displayName(c.url), c.shown);
        EXPECT_FALSE(ProxySettings::displayName(c.url).contains(QStringLiteral("s3cret")));
    }
}

} // namespace
} // namespace tarnwick::test
