#include "app/engine/roots/backup_root_registry.h"

#include "app/engine/standard_output.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/run_environment.h"
#include "core/platform/container_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

namespace tarnwick {

namespace {

const QString fileName = QStringLiteral("backupRoots.json");

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toLower().left(8);
}

// "/" itself, or a path that leads there through links: a backup of the whole disk.
bool isFileSystemRoot(const QString& canonical)
{
    if (canonical == u"/" || canonical == u"/.nofollow")
        return true;
    return QFileInfo(canonical).canonicalFilePath() == u"/";
}

} // namespace

BackupRootRegistry& BackupRootRegistry::shared()
{
    static BackupRootRegistry* registry = new BackupRootRegistry(defaultFileURL());
    return *registry;
}

QString BackupRootRegistry::defaultFileURL()
{
    if (isRunningForPreviews()) {
        const QString folder = ContainerPaths::privateTempDirectory() + QStringLiteral("/Tarnwick-Previews");
        ContainerPaths::ensurePrivateDirectory(folder);
        return folder + u'/' + fileName;
    }
    if (const std::optional<QString> container = ContainerPaths::appGroupContainer())
        return *container + u'/' + fileName;
    const QString support = ContainerPaths::userApplicationSupport().value_or(ContainerPaths::privateTempDirectory());
    return support + u'/' + fileName;
}

BackupRootRegistry::BackupRootRegistry(QString fileURL)
    : m_queue(QString::fromLatin1(queueLabel))
    , m_fileURL(std::move(fileURL))
{
    if (!isRunningForPreviews())
        m_queue.sync([this] { load(); });
}

void BackupRootRegistry::load()
{
    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return;
    QHash<QString, QString> loaded;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return;
        loaded.insert(it.key(), it.value().toString());
    }
    m_store = std::move(loaded);
}

void BackupRootRegistry::persist()
{
    QJsonObject object;
    for (auto it = m_store.cbegin(); it != m_store.cend(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QSaveFile file(m_fileURL);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        writeStandardOutput(QStringLiteral("[BackupRootRegistry] Failed to persist roots: ") + file.errorString());
}

QString BackupRootRegistry::registerPath(const QString& path)
{
    // Stored in the mapping store's canonical form, so a root matches its mapping rows and bookmark keys.
    const QString canonical = FileMappingStore::canonicalPath(path);
    if (isFileSystemRoot(canonical)) {
        AppLogger::log(QStringLiteral("[BackupRootRegistry] BLOCKED attempt to register root directory: ") + path,
            LogLevel::Error);
        return QString::fromLatin1(invalidRoot);
    }
    QString identifier;
    m_queue.sync([&] {
        const auto it = m_store.constFind(canonical);
        if (it != m_store.constEnd()) {
            identifier = *it;
            return;
        }
        identifier = newIdentifier();
        m_store.insert(canonical, identifier);
        persist();
    });
    return identifier;
}

void BackupRootRegistry::unregisterPath(const QString& path)
{
    const QString canonical = FileMappingStore::canonicalPath(path);
    m_queue.sync([&] {
        m_store.remove(canonical);
        persist();
    });
}

QStringList BackupRootRegistry::allRootPaths() const
{
    return m_store.keys();
}

} // namespace tarnwick
