#include "core/platform/endpoints.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace tarnwick {

namespace {

struct ServiceInfo {
    const char* key;
    const char* defaultUrl;
};

constexpr std::array<ServiceInfo, Endpoints::allServices.size()> serviceInfo = { {
    { "googleDriveApi", "https://www.googleapis.com" },
    { "googleOAuthAuthorize", "https://accounts.google.com/o/oauth2/v2/auth" },
    { "googleOAuthToken", "https://oauth2.googleapis.com/token" },
    { "dropboxApi", "https://api.dropboxapi.com" },
    { "dropboxContent", "https://content.dropboxapi.com" },
    { "dropboxOAuthAuthorize", "https://www.dropbox.com/oauth2/authorize" },
    { "dropboxOAuthToken", "https://api.dropboxapi.com/oauth2/token" },
    { "boxApi", "https://api.box.com" },
    { "boxUpload", "https://upload.box.com" },
    { "boxOAuthAuthorize", "https://account.box.com/api/oauth2/authorize" },
    { "boxOAuthToken", "https://api.box.com/oauth2/token" },
    { "boxTokenExchange", "" },
} };

int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

struct SharedState {
    std::mutex mutex;
    std::optional<Endpoints> override;
    std::optional<Endpoints> cached;
    QByteArray cachedPath;
    bool cachedValid = false;
};

SharedState& sharedState()
{
    static SharedState state;
    return state;
}

} // namespace

QString Endpoints::key(Service service)
{
    return QString::fromLatin1(serviceInfo[static_cast<size_t>(service)].key);
}

Endpoints Endpoints::defaults()
{
    Endpoints endpoints;
    for (const Service service : allServices)
        endpoints.m_urls[static_cast<size_t>(service)]
            = QUrl(QString::fromLatin1(serviceInfo[static_cast<size_t>(service)].defaultUrl));
    return endpoints;
}

Endpoints Endpoints::fromJson(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject())
        throw EndpointsError(EndpointsError::invalidDocument,
            QStringLiteral("The endpoints file is not a JSON object: %1").arg(parseError.errorString()));
    const QJsonObject object = document.object();

    Endpoints endpoints;
    for (const Service service : allServices) {
        const QJsonValue value = object.value(key(service));
        if (value.isUndefined() || value.isNull())
            continue;
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!value.isString() || !url.isValid() || url.host().isEmpty()
            || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            throw EndpointsError(EndpointsError::invalidUrl,
                QStringLiteral("The endpoints file has no usable URL for \"%1\"").arg(key(service)));
        endpoints.m_urls[static_cast<size_t>(service)] = url;
    }

    const QJsonValue authority = object.value(QStringLiteral("caCertificate"));
    if (authority.isString()) {
        endpoints.m_testAuthorities = QSslCertificate::fromData(authority.toString().toUtf8(), QSsl::Pem);
        for (const QSslCertificate& certificate : std::as_const(endpoints.m_testAuthorities))
            endpoints.m_testAuthoritiesPem += certificate.toPem();
        if (endpoints.m_testAuthorities.isEmpty())
            throw EndpointsError(EndpointsError::invalidCertificate,
                QStringLiteral("The endpoints file's \"caCertificate\" holds no PEM certificate"));
    } else if (!authority.isUndefined() && !authority.isNull()) {
        throw EndpointsError(
            EndpointsError::invalidCertificate, QStringLiteral("The endpoints file's \"caCertificate\" is not text"));
    }
    return endpoints;
}

Endpoints Endpoints::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EndpointsError(EndpointsError::unreadableFile,
            QStringLiteral("Cannot read the endpoints file %1: %2").arg(path, file.errorString()));
    return fromJson(file.readAll());
}

Endpoints Endpoints::shared()
{
    SharedState& state = sharedState();
    const std::lock_guard lock(state.mutex);
    if (state.override)
        return *state.override;

    const QByteArray path = qgetenv(environmentVariable);
    if (state.cached && state.cachedPath == path)
        return *state.cached;

    // A failure is not cached: the next call reports it again instead of quietly using the public hosts.
    Endpoints endpoints = path.isEmpty() ? defaults() : fromFile(QString::fromLocal8Bit(path));
    state.cached = endpoints;
    state.cachedPath = path;
    return endpoints;
}

void Endpoints::setSharedForTesting(std::optional<Endpoints> endpoints)
{
    SharedState& state = sharedState();
    const std::lock_guard lock(state.mutex);
    state.override = std::move(endpoints);
}

bool Endpoints::isTableHost(const QUrl& url) const
{
    for (const QUrl& entry : m_urls) {
        if (!entry.isEmpty() && sameOrigin(entry, url))
            return true;
    }
    return false;
}

QSslConfiguration Endpoints::sslConfigurationFor(const QUrl& url) const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!m_testAuthorities.isEmpty() && isTableHost(url))
        configuration.setCaCertificates(m_testAuthorities);
    return configuration;
}

QByteArray Endpoints::trustedAuthoritiesPemFor(const QUrl& url) const
{
    if (m_testAuthoritiesPem.isEmpty() || !isTableHost(url))
        return {};
    return m_testAuthoritiesPem;
}

} // namespace tarnwick
