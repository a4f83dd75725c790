#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick {

class DatabaseConnection;
class DatabasePool;

// Named schema migrations, run once each in registration order. Each runs in its own write transaction together
// with the recording of its name in the database, so a failed migration leaves no trace and runs again next time.
// A database that records a migration this build does not know was written by a newer build: it is refused
// untouched. Several processes may migrate one database at once: each migration is skipped when another process
// recorded it first.
class DatabaseMigrator {
public:
    using Migration = std::function<void(DatabaseConnection&)>;
    // Runs after the migration's transaction committed: work outside the database that must not happen unless the
    // migration is recorded (moving an imported file aside).
    using AfterCommit = std::function<void()>;

    static constexpr auto tableName = "tarnwick_migrations";

    void registerMigration(QString identifier, Migration migration, AfterCommit afterCommit = {});
    QStringList identifiers() const;

    // Throws DatabaseError (UnknownSchema for a newer database) or whatever a migration throws.
    void migrate(DatabasePool& pool) const;

    // The recorded identifiers, in the order they were applied.
    static QStringList appliedIdentifiers(DatabaseConnection& connection);

private:
    // Throws UnknownSchema when `applied` records a migration this build does not know.
    void refuseUnknown(const QStringList& applied) const;

    struct Entry {
        QString identifier;
        Migration migration;
        AfterCommit afterCommit;
    };
    std::vector<Entry> m_migrations;
};

} // namespace tarnwick
