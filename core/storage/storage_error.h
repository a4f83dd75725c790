#pragma once

#include "core/error.h"

namespace tarnwick {

// The shared failures of provider operations. A transport failure keeps the wrapped error's own text; notFound and
// forbidden carry the HTTP status they stand for (404, 403) under "httpStatus" in the user information.
class StorageError : public Error {
public:
    enum class Case { network, notFound, forbidden, cancelled };

    static StorageError network(std::exception_ptr underlying);
    static StorageError notFound();
    static StorageError forbidden();
    static StorageError cancelled();

    Case errorCase() const { return static_cast<Case>(code()); }

private:
    StorageError(
        Case errorCase, const QString& description, std::exception_ptr underlying = nullptr, QVariantMap userInfo = {});
};

} // namespace tarnwick
