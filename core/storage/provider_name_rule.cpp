#include "core/storage/provider_name_rule.h"

namespace tarnwick {

bool ProviderNameRule::ignoresCase(StorageProviderIdentifier provider)
{
    return provider != StorageProviderIdentifier::googleDrive;
}

QString ProviderNameRule::key(StorageProviderIdentifier provider, const QString& name)
{
    const QString canonical = name.normalized(QString::NormalizationForm_D);
    // Decomposed once more after folding: a folded letter may itself decompose.
    return ignoresCase(provider) ? canonical.toCaseFolded().normalized(QString::NormalizationForm_D) : canonical;
}

bool ProviderNameRule::sameName(StorageProviderIdentifier provider, const QString& a, const QString& b)
{
    return a == b || key(provider, a) == key(provider, b);
}

} // namespace tarnwick
