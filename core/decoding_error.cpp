#include "core/decoding_error.h"

namespace tarnwick {

DecodingError::DecodingError(Case errorCase, const QString& description)
    : Error(QStringLiteral("DecodingError"), static_cast<int>(errorCase), description)
{
}

DecodingError DecodingError::keyNotFound(const QString& key)
{
    return DecodingError(Case::keyNotFound, QStringLiteral("No value associated with key \"%1\".").arg(key));
}

DecodingError DecodingError::valueNotFound(const QString& key)
{
    return DecodingError(
        Case::valueNotFound, QStringLiteral("Expected a value for key \"%1\" but found null.").arg(key));
}

DecodingError DecodingError::typeMismatch(const QString& key, const QString& expected)
{
    return DecodingError(
        Case::typeMismatch, QStringLiteral("Expected %1 for key \"%2\" but found another type.").arg(expected, key));
}

DecodingError DecodingError::dataCorrupted(const QString& detail)
{
    return DecodingError(Case::dataCorrupted, detail);
}

} // namespace tarnwick
