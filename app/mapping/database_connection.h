#pragma once

#include <QString>
#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// One SQLite connection with its cache of prepared statements. Not thread-safe: the pool hands it to one thread at
// a time. SQLite errors surface as SQLite::Exception; the pool turns them into DatabaseError at its boundary.
class DatabaseConnection {
public:
    enum class Mode { ReadWrite, ReadOnly, Memory };

    DatabaseConnection(const QString& path, Mode mode);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Runs statements that take no arguments.
    void execute(const QString& sql);
    // The statement for `sql`, prepared on first use and reset, with no bindings, for this use.
    SQLite::Statement& statement(const std::string& sql);
    // Steps once; true while rows come.
    bool step(SQLite::Statement& statement);
    // Runs a statement that yields no rows; returns the number of rows it changed.
    int run(SQLite::Statement& statement);

    void begin();
    void commit();
    void rollback() noexcept;

    bool isInMemory() const;
    int changes() const;
    qint64 totalChanges() const;

    bool tableExists(const QString& table);
    QStringList columns(const QString& table);
    // The CREATE statement SQLite keeps for a table, empty when there is none.
    QString tableSql(const QString& table);

    // Called before every statement runs; a test throws from it to interrupt a write at a chosen point.
    void setStatementHook(std::function<void()> hook) { m_statementHook = std::move(hook); }

    SQLite::Database& handle() { return m_database; }

    // Resets every statement handed out since the last call. A statement left mid-result keeps its read transaction
    // open: the connection would go on seeing an old snapshot and tables could not be dropped.
    void resetStatements() noexcept;

    static void bind(SQLite::Statement& statement, int index, const QString& value);
    static void bind(SQLite::Statement& statement, int index, const std::optional<QString>& value);
    static QString text(const SQLite::Statement& statement, int column);
    static std::optional<QString> optionalText(const SQLite::Statement& statement, int column);

private:
    void beforeStatement();

    SQLite::Database m_database;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
    std::vector<SQLite::Statement*> m_handedOut;
    std::function<void()> m_statementHook;
};

} // namespace tarnwick
