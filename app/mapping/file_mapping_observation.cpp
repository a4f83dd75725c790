#include "app/mapping/file_mapping_observation.h"

#include "app/mapping/database_pool.h"
#include "app/mapping/file_mapping_database.h"
#include "core/error.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

namespace tarnwick {

namespace {
using FetchOutcome = std::variant<QList<FileMapping>, QString>;
}

FileMappingObservation::FileMappingObservation(
    DatabasePool* pool, QString vaultUID, QStringList canonicalPaths, QObject* parent)
    : QObject(parent)
    , m_pool(pool)
    , m_vaultUID(std::move(vaultUID))
    , m_canonicalPaths(std::move(canonicalPaths))
{
    if (m_vaultUID.isEmpty()) {
        m_ended = true;
        QTimer::singleShot(0, this, &FileMappingObservation::finished);
        return;
    }
    connect(m_pool, &DatabasePool::changesCommitted, this, &FileMappingObservation::refetch, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &FileMappingObservation::refetch);
}

FileMappingObservation::~FileMappingObservation()
{
    // A fetch still running uses the pool; let it end before this observation (and maybe the pool) goes away.
    for (QFutureWatcherBase* watcher : findChildren<QFutureWatcherBase*>())
        watcher->waitForFinished();
}

QList<FileMapping> FileMappingObservation::fetch(
    DatabasePool& pool, const QString& vaultUID, const QStringList& canonicalPaths)
{
    static const std::string sql = std::string("SELECT ") + FileMapping::columnList
        + " FROM fileMappings WHERE vaultUID = ? AND canonicalPath IN (SELECT value FROM json_each(?))";
    const std::string paths
        = QJsonDocument(QJsonArray::fromStringList(canonicalPaths)).toJson(QJsonDocument::Compact).toStdString();
    return pool.read([&](DatabaseConnection& db) {
        QList<FileMapping> rows;
        SQLite::Statement& query = db.statement(sql);
        DatabaseConnection::bind(query, 1, vaultUID);
        query.bind(2, paths);
        while (db.step(query)) {
            if (std::optional<FileMapping> row = FileMappingDatabase::decodeRow(query))
                rows.append(std::move(*row));
        }
        return rows;
    });
}

void FileMappingObservation::refetch()
{
    if (m_ended)
        return;
    // One fetch at a time, in order; changes that arrive meanwhile are folded into one more fetch.
    if (m_fetching) {
        m_stale = true;
        return;
    }
    fetchNow();
}

void FileMappingObservation::fetchNow()
{
    m_fetching = true;
    m_stale = false;
    auto* watcher = new QFutureWatcher<FetchOutcome>(this);
    connect(watcher, &QFutureWatcher<FetchOutcome>::finished, this, [this, watcher] {
        const FetchOutcome outcome = watcher->result();
        watcher->deleteLater();
        m_fetching = false;
        if (m_ended)
            return;
        if (const QString* failure = std::get_if<QString>(&outcome)) {
            m_ended = true;
            disconnect(m_pool, nullptr, this, nullptr);
            Q_EMIT failed(*failure);
            return;
        }
        Q_EMIT mappingsChanged(std::get<QList<FileMapping>>(outcome));
        if (m_stale)
            fetchNow();
    });
    watcher->setFuture(QtConcurrent::run([pool = m_pool, vault = m_vaultUID, paths = m_canonicalPaths]() {
        try {
            return FetchOutcome(fetch(*pool, vault, paths));
        } catch (...) {
            return FetchOutcome(describeCurrentException());
        }
    }));
}

} // namespace tarnwick
