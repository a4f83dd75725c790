#include "core/storage/storage_error.h"

namespace tarnwick {

StorageError::StorageError(
    Case errorCase, const QString& description, std::exception_ptr underlying, QVariantMap userInfo)
    : Error(QStringLiteral("StorageError"), static_cast<int>(errorCase), description, std::move(underlying),
        std::move(userInfo))
{
}

StorageError StorageError::network(std::exception_ptr underlying)
{
    const QString description = describeException(underlying);
    return StorageError(Case::network, description, std::move(underlying));
}

StorageError StorageError::notFound()
{
    return StorageError(
        Case::notFound, QStringLiteral("Item not found."), nullptr, { { QStringLiteral("httpStatus"), 404 } });
}

StorageError StorageError::forbidden()
{
    return StorageError(
        Case::forbidden, QStringLiteral("Access forbidden."), nullptr, { { QStringLiteral("httpStatus"), 403 } });
}

StorageError StorageError::cancelled()
{
    return StorageError(Case::cancelled, QStringLiteral("Cancelled."));
}

} // namespace tarnwick
