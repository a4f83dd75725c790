#include "app/engine/errors/make_tarnwick_error.h"

namespace tarnwick {

Error makeTarnwickError(TarnwickErrorCode code, const QString& message, std::exception_ptr underlying)
{
    return Error(QString::fromLatin1(tarnwickErrorDomain), static_cast<int>(code), message, std::move(underlying));
}

} // namespace tarnwick
