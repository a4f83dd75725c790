#include "app/mapping/file_mapping_database.h"

#include "app/mapping/database_error.h"
#include "app/services/app_logger.h"
#include "app/services/run_environment.h"
#include "core/platform/container_paths.h"

#include <QDir>

#include <mutex>

namespace tarnwick {

namespace {
std::once_flag sharedOnce;
FileMappingDatabase* sharedDatabase = nullptr;
QString sharedFailure;
} // namespace

FileMappingDatabase* FileMappingDatabase::shared()
{
    std::call_once(sharedOnce, [] {
        try {
            sharedDatabase = new FileMappingDatabase(false);
        } catch (...) {
            sharedFailure = QString::fromLatin1(startupFailurePrefix) + describeCurrentException();
            AppLogger::log(sharedFailure, LogLevel::Error);
        }
    });
    return sharedDatabase;
}

QString FileMappingDatabase::startupFailure()
{
    return sharedFailure;
}

FileMappingDatabase::FileMappingDatabase(bool inMemory)
    : m_readQueue(QString::fromLatin1(readQueueLabel))
{
    if (inMemory || isRunningForPreviews())
        m_dbWriter = DatabasePool::openInMemory();
    else
        m_dbWriter = DatabasePool::openFile(databaseURL());
    migrator().migrate(*m_dbWriter);
}

FileMappingDatabase::~FileMappingDatabase()
{
    m_readQueue.waitUntilIdle();
    m_dbWriter->waitForBackgroundWrites();
}

QString FileMappingDatabase::databaseURL()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        throw Error(QStringLiteral("Tarnwick"), 3, QStringLiteral("App Group container not found"));
    const QString folder = *container + QStringLiteral("/Database");
    if (!ContainerPaths::ensurePrivateDirectory(folder)) {
        throw DatabaseError(
            DatabaseError::Unavailable, QStringLiteral("Could not create the database folder %1").arg(folder));
    }
    return folder + QStringLiteral("/mappings.sqlite");
}

QString FileMappingDatabase::legacyMappingsURL()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    return container ? *container + QStringLiteral("/mappings.json") : QString();
}

void FileMappingDatabase::close()
{
    if (m_dbWriter->isInMemory())
        return;
    m_readQueue.waitUntilIdle();
    m_dbWriter->waitForBackgroundWrites();
    m_dbWriter->close();
}

} // namespace tarnwick
