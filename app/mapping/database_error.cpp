#include "app/mapping/database_error.h"

#include <SQLiteCpp/Exception.h>

namespace tarnwick {

DatabaseError::DatabaseError(int code, QString description)
    : Error(QStringLiteral("FileMappingDatabase"), code, std::move(description))
{
}

DatabaseError DatabaseError::fromSqlite(const SQLite::Exception& exception)
{
    return DatabaseError(exception.getExtendedErrorCode(), QString::fromUtf8(exception.what()));
}

void DatabaseError::rethrowCurrent()
{
    try {
        throw;
    } catch (const Error&) {
        throw;
    } catch (const SQLite::Exception& e) {
        throw fromSqlite(e);
    } catch (const std::exception& e) {
        throw DatabaseError(-1, QString::fromUtf8(e.what()));
    }
}

} // namespace tarnwick
