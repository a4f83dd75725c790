#pragma once

// An in-memory cloud account for the audit benchmarks, through the fake restore driver of the audit tests, and the
// audit engine pointed at it.

#include "app/audit/jobs/audit_engine_services.h"
#include "tests/app/audit/support/fake_restore_driver.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick::bench {

// `folders` folders of `filesPerFolder` files below the backup root, each file with `revisionsPerFile` revisions of
// 2024 (the n-th on the first of month n, 100 × n bytes); every listing is answered after `roundTrip`.
inline std::shared_ptr<test::FakeRestoreDriver> auditAccount(
    int folders, int filesPerFolder, int revisionsPerFile, std::chrono::milliseconds roundTrip)
{
    auto driver = std::make_shared<test::FakeRestoreDriver>();
    driver->children.insert(driver->rootID, {});
    driver->delays.insert(driver->rootID, roundTrip);
    for (int folder = 0; folder < folders; ++folder) {
        const QString folderID = driver->addFolder(
            driver->rootID, QStringLiteral("folder-%1").arg(folder), QStringLiteral("Folder %1").arg(folder));
        driver->delays.insert(folderID, roundTrip);
        for (int file = 0; file < filesPerFolder; ++file) {
            const QString id = QStringLiteral("file-%1-%2").arg(folder).arg(file);
            QList<FileRevision> revisions;
            for (int revision = 1; revision <= revisionsPerFile; ++revision) {
                const QByteArray time
                    = QStringLiteral("2024-%1-01T00:00:00Z").arg(revision, 2, 10, QLatin1Char('0')).toLatin1();
                revisions.append(
                    test::revision(id + u'-' + QString::number(revision), time.constData(), 100 * revision));
            }
            driver->addFile(folderID, id, QStringLiteral("File %1.txt").arg(file), revisions);
            driver->delays.insert(id, roundTrip);
        }
    }
    return driver;
}

namespace detail {

inline QCoro::Task<std::shared_ptr<RestoreDriver>> handOver(std::shared_ptr<RestoreDriver> driver)
{
    co_return driver;
}

inline QCoro::Task<bool> connected()
{
    co_return true;
}

inline QCoro::Task<std::optional<FileMapping>> noMapping(QString)
{
    co_return std::nullopt;
}

} // namespace detail

// The audit engine works on `driver`, always connected, and finds no mapping row for any file.
inline void useAuditAccount(const std::shared_ptr<RestoreDriver>& driver)
{
    AuditEngineServices services;
    services.activeRestoreDriver = [driver] { return detail::handOver(driver); };
    services.checkConnection = &detail::connected;
    services.mappingForRemoteFileID = &detail::noMapping;
    AuditEngineServices::install(std::move(services));
}

} // namespace tarnwick::bench
