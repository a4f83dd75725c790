#include "app/mapping/database_migrator.h"

#include "app/mapping/database_error.h"
#include "app/mapping/database_pool.h"

namespace tarnwick {

void DatabaseMigrator::registerMigration(QString identifier, Migration migration, AfterCommit afterCommit)
{
    m_migrations.push_back({ std::move(identifier), std::move(migration), std::move(afterCommit) });
}

QStringList DatabaseMigrator::identifiers() const
{
    QStringList names;
    for (const Entry& entry : m_migrations)
        names << entry.identifier;
    return names;
}

QStringList DatabaseMigrator::appliedIdentifiers(DatabaseConnection& connection)
{
    QStringList applied;
    if (!connection.tableExists(QString::fromLatin1(tableName)))
        return applied;
    SQLite::Statement& query
        = connection.statement(std::string("SELECT identifier FROM ") + tableName + " ORDER BY rowid");
    while (connection.step(query))
        applied << DatabaseConnection::text(query, 0);
    return applied;
}

void DatabaseMigrator::migrate(DatabasePool& pool) const
{
    QStringList applied;
    pool.withWriter([&](DatabaseConnection& connection) { applied = appliedIdentifiers(connection); });
    refuseUnknown(applied);

    for (const auto& [identifier, migration, afterCommit] : m_migrations) {
        if (applied.contains(identifier))
            continue;
        const bool ran = pool.write([&](DatabaseConnection& connection) {
            // Another process may have migrated since the list was read: only the list read under the write lock
            // tells whether this migration is still due.
            applied = appliedIdentifiers(connection);
            refuseUnknown(applied);
            if (applied.contains(identifier))
                return false;
            connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (identifier TEXT NOT NULL PRIMARY KEY)")
                                   .arg(QString::fromLatin1(tableName)));
            migration(connection);
            SQLite::Statement& record
                = connection.statement(std::string("INSERT INTO ") + tableName + " (identifier) VALUES (?)");
            DatabaseConnection::bind(record, 1, identifier);
            connection.run(record);
            return true;
        });
        if (ran && afterCommit)
            afterCommit();
    }
}

void DatabaseMigrator::refuseUnknown(const QStringList& applied) const
{
    const QStringList known = identifiers();
    for (const QString& identifier : applied) {
        if (!known.contains(identifier)) {
            throw DatabaseError(DatabaseError::UnknownSchema,
                QStringLiteral("The database was written by a newer version of Tarnwick (it records the unknown "
                               "migration \"%1\") and was left unchanged.")
                    .arg(identifier));
        }
    }
}

} // namespace tarnwick
