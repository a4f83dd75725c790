#pragma once

// The fake cloud that an upload benchmark times its senders against: tarnwick-fake-cloud over HTTPS, keeping what it
// receives in a data folder on disk as a real server would, named by TARNWICK_ENDPOINTS for the uploaders and with its
// CA in a file for curl. Each upload starts from an empty account, and what arrived is read back from the fake's tree.

#include "tests/support/fake_cloud_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace tarnwick::bench {

class UploadBenchCloud {
public:
    UploadBenchCloud()
        : m_process(optionsFor(m_data.path()))
    {
        qputenv("TARNWICK_ENDPOINTS", m_process.endpointsFile().toLocal8Bit());
        QFile ca(caFile());
        if (!ca.open(QIODevice::WriteOnly) || ca.write(m_process.caCertificatePem()) <= 0)
            throw std::runtime_error("cannot write the fake cloud's CA file");
    }

    test::FakeCloudProcess& process() { return m_process; }
    const test::FakeCloudProcess& process() const { return m_process; }
    QString caFile() const { return scratchFile(QStringLiteral("ca.pem")); }
    // A file for curl's configuration or request bodies, apart from the fake's data folder that an emptying clears.
    QString scratchFile(const QString& name) const { return m_scratch.filePath(name); }

    // Empties the fake, makes `account` again and answers a new token for it. Each upload starts from here: the
    // gigabyte an earlier upload left in the fake's data folder, not yet written back, would slow the fake's writes
    // during the next one, and the figures would measure the order of the uploads.
    QString emptyAccount(const QString& account, const QStringList& scopes)
    {
        m_process.reset();
        m_process.createAccount(account);
        return m_process.issueToken(account, scopes, 36000);
    }

    // `field` ("md5Checksum", "sha1", "contentHash"…) of every file the fake holds for `account` of `provider`
    // ("drive", "box", "dropbox"), at any depth.
    QStringList storedFileFacts(const QString& provider, const QString& account, const QString& field) const
    {
        QStringList facts;
        collectFacts(m_process.control("GET", QStringLiteral("/%1/accounts/%2/tree").arg(provider, account)).json(),
            field, facts);
        return facts;
    }

private:
    static test::FakeCloudProcess::Options optionsFor(const QString& dataDirectory)
    {
        test::FakeCloudProcess::Options options;
        options.dataDirectory = dataDirectory;
        return options;
    }

    static void collectFacts(const QJsonObject& item, const QString& field, QStringList& facts)
    {
        const QString fact = item.value(field).toString();
        if (!fact.isEmpty())
            facts.append(fact);
        for (const QJsonValue& child : item.value(QStringLiteral("children")).toArray())
            collectFacts(child.toObject(), field, facts);
    }

    QTemporaryDir m_data;
    QTemporaryDir m_scratch;
    test::FakeCloudProcess m_process;
};

} // namespace tarnwick::bench
