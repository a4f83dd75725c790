#include "app/engine/interfaces/provider_error_classifier.h"

#include "core/error.h"

namespace tarnwick {

QString ProviderErrorClassifier::message(const std::exception& error) const
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

} // namespace tarnwick
