#pragma once

#include "core/error.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace tarnwick {

// A provider endpoints file that cannot be used.
class EndpointsError : public Error {
public:
    static constexpr const char* domainName = "Tarnwick.Endpoints";
    enum Code { unreadableFile = 1, invalidDocument = 2, invalidUrl = 3, invalidCertificate = 4 };

    EndpointsError(Code code, QString description)
        : Error(QString::fromLatin1(domainName), code, std::move(description))
    {
    }
};

// Every provider base URL the application talks to, in one table.
//
// The defaults are the providers' public hosts. When TARNWICK_ENDPOINTS names a JSON file, that file replaces the
// whole table: a service it leaves out has no URL at all, so a test configuration never reaches a public host by
// accident. The file may carry a PEM test CA ("caCertificate"); it is trusted only for the hosts of the table, never
// installed process-wide.
//
// API hosts are base URLs (the client appends "/drive/v3/files", "/2/files/…", "/2.0/…"); the OAuth entries are the
// full endpoint URLs.
class Endpoints {
public:
    enum class Service {
        GoogleDriveApi, // also serves "/upload/drive/v3/…"
        GoogleOAuthAuthorize,
        GoogleOAuthToken,
        DropboxApi,
        DropboxContent,
        DropboxOAuthAuthorize,
        DropboxOAuthToken,
        BoxApi,
        BoxUpload,
        BoxOAuthAuthorize,
        BoxOAuthToken,
        BoxTokenExchange,
    };
    static constexpr std::array allServices
        = { Service::GoogleDriveApi, Service::GoogleOAuthAuthorize, Service::GoogleOAuthToken, Service::DropboxApi,
              Service::DropboxContent, Service::DropboxOAuthAuthorize, Service::DropboxOAuthToken, Service::BoxApi,
              Service::BoxUpload, Service::BoxOAuthAuthorize, Service::BoxOAuthToken, Service::BoxTokenExchange };

    static constexpr const char* environmentVariable = "TARNWICK_ENDPOINTS";

    // The public hosts. The Box token-exchange backend has no public default: it is configuration.
    static Endpoints defaults();
    // Parses an endpoints document; throws EndpointsError.
    static Endpoints fromJson(const QByteArray& json);
    // Reads an endpoints file; throws EndpointsError.
    static Endpoints fromFile(const QString& path);

    // The table in force: the file named by TARNWICK_ENDPOINTS, else the defaults. The file is read again when the
    // variable names another file. Throws EndpointsError when the named file cannot be used, rather than falling
    // back to the public hosts.
    static Endpoints shared();
    // Tests only: replaces what shared() answers; nullopt goes back to the environment.
    static void setSharedForTesting(std::optional<Endpoints> endpoints);

    // The JSON key of a service in an endpoints file, e.g. "googleDriveApi".
    static QString key(Service service);

    // An empty URL when the service is not configured.
    QUrl url(Service service) const { return m_urls[static_cast<size_t>(service)]; }
    QUrl googleDriveApi() const { return url(Service::GoogleDriveApi); }
    QUrl googleOAuthAuthorize() const { return url(Service::GoogleOAuthAuthorize); }
    QUrl googleOAuthToken() const { return url(Service::GoogleOAuthToken); }
    QUrl dropboxApi() const { return url(Service::DropboxApi); }
    QUrl dropboxContent() const { return url(Service::DropboxContent); }
    QUrl dropboxOAuthAuthorize() const { return url(Service::DropboxOAuthAuthorize); }
    QUrl dropboxOAuthToken() const { return url(Service::DropboxOAuthToken); }
    QUrl boxApi() const { return url(Service::BoxApi); }
    QUrl boxUpload() const { return url(Service::BoxUpload); }
    QUrl boxOAuthAuthorize() const { return url(Service::BoxOAuthAuthorize); }
    QUrl boxOAuthToken() const { return url(Service::BoxOAuthToken); }
    QUrl boxTokenExchange() const { return url(Service::BoxTokenExchange); }

    // The test CAs of the file; empty for the defaults.
    const QList<QSslCertificate>& testCertificateAuthorities() const { return m_testAuthorities; }

    // True when `url` has the scheme, host and port of one of the table's URLs.
    bool isTableHost(const QUrl& url) const;

    // The TLS configuration for a request to `url`. With a test CA, a table host trusts exactly that CA; every other
    // host, and every host when there is no test CA, gets the process default unchanged.
    QSslConfiguration sslConfigurationFor(const QUrl& url) const;
    // The same trust as PEM text: the test CAs for a table host, empty (the system's authorities) for any other
    // host and whenever the table has no test CA.
    QByteArray trustedAuthoritiesPemFor(const QUrl& url) const;

private:
    std::array<QUrl, allServices.size()> m_urls;
    QList<QSslCertificate> m_testAuthorities;
    QByteArray m_testAuthoritiesPem;
};

} // namespace tarnwick
