#include "app/services/network/proxy_settings.h"

#include "app/services/log_redactor.h"

#include <QHostAddress>
#include <QList>

namespace tarnwick {

namespace {

QByteArray variable(const ProxySettings::Environment& environment, const QByteArray& name)
{
    return environment(name.constData());
}

// The proxy variable for `scheme`, then the general one.
QByteArray proxyVariable(const ProxySettings::Environment& environment, const QString& scheme)
{
    const QByteArray lower = scheme.toLower().toLatin1() + "_proxy";
    QByteArray value = variable(environment, lower);
    // An uppercase HTTP_PROXY can be set by whoever sends a CGI program a "Proxy:" header.
    if (value.isEmpty() && lower != "http_proxy")
        value = variable(environment, lower.toUpper());
    if (value.isEmpty())
        value = variable(environment, "all_proxy");
    if (value.isEmpty())
        value = variable(environment, "ALL_PROXY");
    return value;
}

QList<QByteArray> noProxyEntries(const QByteArray& noProxy)
{
    QList<QByteArray> entries;
    QByteArray current;
    for (const char character : noProxy) {
        if (character == ',' || character == ' ' || character == '\t') {
            if (!current.isEmpty())
                entries.append(current);
            current.clear();
        } else {
            current.append(character);
        }
    }
    if (!current.isEmpty())
        entries.append(current);
    return entries;
}

bool nameMatches(QByteArray entry, const QByteArray& name)
{
    if (entry.startsWith('.'))
        entry.remove(0, 1);
    else if (entry.endsWith('.'))
        entry.chop(1);
    if (entry.isEmpty())
        return false;
    if (name.size() == entry.size())
        return name.compare(entry, Qt::CaseInsensitive) == 0;
    return name.size() > entry.size() && name.at(name.size() - entry.size() - 1) == '.'
        && name.right(entry.size()).compare(entry, Qt::CaseInsensitive) == 0;
}

// An address entry, with an optional "/bits" prefix length (none: the whole address).
bool addressMatches(const QByteArray& entry, const QHostAddress& address)
{
    const qsizetype slash = entry.indexOf('/');
    const QHostAddress network(QString::fromLatin1(slash < 0 ? entry : entry.left(slash)));
    if (network.isNull() || network.protocol() != address.protocol())
        return false;
    const int width = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    int bits = width;
    if (slash >= 0) {
        bool ok = false;
        bits = entry.mid(slash + 1).toInt(&ok);
        if (!ok || bits <= 0 || bits > width)
            bits = width;
    }
    return address.isInSubnet(network, bits);
}

} // namespace

std::optional<ProxySettings::Proxy> ProxySettings::forUrl(const QUrl& url)
{
    return forUrl(url, [](const char* name) { return qgetenv(name); });
}

std::optional<ProxySettings::Proxy> ProxySettings::forUrl(const QUrl& url, const Environment& environment)
{
    QByteArray noProxy = variable(environment, "no_proxy");
    if (noProxy.isEmpty())
        noProxy = variable(environment, "NO_PROXY");
    if (bypasses(noProxy, url.host()))
        return std::nullopt;
    const QByteArray proxy = proxyVariable(environment, url.scheme()).trimmed();
    if (proxy.isEmpty())
        return std::nullopt;
    return Proxy { proxy, displayName(proxy) };
}

bool ProxySettings::bypasses(const QByteArray& noProxy, const QString& host)
{
    const QByteArray list = noProxy.trimmed();
    if (list.isEmpty())
        return false;
    if (list == "*")
        return true;
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    QByteArray name = bare.toLatin1();
    if (address.isNull() && name.endsWith('.'))
        name.chop(1);
    for (const QByteArray& entry : noProxyEntries(list)) {
        if (address.isNull() ? nameMatches(entry, name) : addressMatches(entry, address))
            return true;
    }
    return false;
}

QString ProxySettings::withoutCredentials(const QString& message, const QByteArray& proxyUrl)
{
    QString text = message;
    if (!proxyUrl.isEmpty())
        text.replace(QString::fromUtf8(proxyUrl), displayName(proxyUrl));
    return LogRedactor::withoutAddressCredentials(text);
}

QString ProxySettings::displayName(const QByteArray& proxyUrl)
{
    QString text = QString::fromUtf8(proxyUrl);
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("(unreadable proxy address)");
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == u"https" ? 443 : 1080);
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return scheme + QStringLiteral("://") + host + u':' + QString::number(port);
}

} // namespace tarnwick
