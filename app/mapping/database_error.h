#pragma once

#include "core/error.h"

namespace SQLite {
class Exception;
}

namespace tarnwick {

// A failure of the SQLite record layer: the SQLite result code and its message, or one of the layer's own cases.
class DatabaseError : public Error {
public:
    enum Code {
        // Codes below 1000 are SQLite's extended result codes.
        UnknownSchema = 1001,
        Closed = 1002,
        Unavailable = 1003,
        InjectedFault = 1004,
    };

    DatabaseError(int code, QString description);

    static DatabaseError fromSqlite(const SQLite::Exception& exception);
    // Rethrows the current exception as a DatabaseError unless it already derives from tarnwick::Error.
    [[noreturn]] static void rethrowCurrent();
};

} // namespace tarnwick
