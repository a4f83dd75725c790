#include "app/mapping/database_connection.h"

#include <sqlite3.h>

namespace tarnwick {

namespace {
int openFlags(DatabaseConnection::Mode mode)
{
    switch (mode) {
    case DatabaseConnection::Mode::ReadOnly:
        return SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    case DatabaseConnection::Mode::ReadWrite:
    case DatabaseConnection::Mode::Memory:
        break;
    }
    return SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
}

constexpr int busyTimeoutMs = 5000;

// The name SQLite opens. The first call also stops SQLite counting every allocation under one process-wide lock:
// the counts are never read here, and the lock made readers on several threads queue behind each other. That can
// only be set before SQLite starts, which the first connection does.
std::string databaseName(const QString& path, DatabaseConnection::Mode mode)
{
    static const bool withoutMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(withoutMemoryStatistics);
    return mode == DatabaseConnection::Mode::Memory ? std::string(":memory:") : path.toStdString();
}
} // namespace

DatabaseConnection::DatabaseConnection(const QString& path, Mode mode)
    : m_database(databaseName(path, mode), openFlags(mode), busyTimeoutMs)
{
}

DatabaseConnection::~DatabaseConnection()
{
    // Statements must be finalised before the connection closes.
    m_statements.clear();
}

void DatabaseConnection::beforeStatement()
{
    if (m_statementHook)
        m_statementHook();
}

void DatabaseConnection::execute(const QString& sql)
{
    resetStatements();
    beforeStatement();
    m_database.exec(sql.toStdString());
}

SQLite::Statement& DatabaseConnection::statement(const std::string& sql)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end())
        found = m_statements.emplace(sql, std::make_unique<SQLite::Statement>(m_database, sql)).first;
    SQLite::Statement& prepared = *found->second;
    prepared.tryReset();
    prepared.clearBindings();
    m_handedOut.push_back(&prepared);
    return prepared;
}

void DatabaseConnection::resetStatements() noexcept
{
    for (SQLite::Statement* statement : m_handedOut)
        statement->tryReset();
    m_handedOut.clear();
}

bool DatabaseConnection::step(SQLite::Statement& statement)
{
    beforeStatement();
    return statement.executeStep();
}

int DatabaseConnection::run(SQLite::Statement& statement)
{
    beforeStatement();
    return statement.exec();
}

void DatabaseConnection::begin()
{
    run(statement("BEGIN IMMEDIATE"));
}

void DatabaseConnection::commit()
{
    run(statement("COMMIT"));
}

void DatabaseConnection::rollback() noexcept
{
    resetStatements();
    // Never through the hook: rolling back is the recovery path of an injected fault.
    if (!sqlite3_get_autocommit(m_database.getHandle()))
        m_database.tryExec("ROLLBACK");
}

bool DatabaseConnection::isInMemory() const
{
    const char* file = sqlite3_db_filename(m_database.getHandle(), "main");
    return !file || !*file;
}

int DatabaseConnection::changes() const
{
    return m_database.getChanges();
}

qint64 DatabaseConnection::totalChanges() const
{
    return sqlite3_total_changes64(m_database.getHandle());
}

bool DatabaseConnection::tableExists(const QString& table)
{
    SQLite::Statement& query = statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    bind(query, 1, table);
    const bool exists = step(query);
    query.tryReset();
    return exists;
}

QStringList DatabaseConnection::columns(const QString& table)
{
    QStringList names;
    SQLite::Statement& query = statement("SELECT name FROM pragma_table_info(?)");
    bind(query, 1, table);
    while (step(query))
        names << text(query, 0);
    return names;
}

QString DatabaseConnection::tableSql(const QString& table)
{
    SQLite::Statement& query = statement("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    bind(query, 1, table);
    const QString sql = step(query) ? text(query, 0) : QString();
    query.tryReset();
    return sql;
}

void DatabaseConnection::bind(SQLite::Statement& statement, int index, const QString& value)
{
    statement.bind(index, value.toStdString());
}

void DatabaseConnection::bind(SQLite::Statement& statement, int index, const std::optional<QString>& value)
{
    if (value)
        bind(statement, index, *value);
    else
        statement.bind(index);
}

QString DatabaseConnection::text(const SQLite::Statement& statement, int column)
{
    const SQLite::Column value = statement.getColumn(column);
    return QString::fromUtf8(value.getText(), value.getBytes());
}

std::optional<QString> DatabaseConnection::optionalText(const SQLite::Statement& statement, int column)
{
    if (statement.isColumnNull(column))
        return std::nullopt;
    return text(statement, column);
}

} // namespace tarnwick
