#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// The supported cloud providers. The raw value is also the provider prefix of vault identifiers and keychain accounts.
class StorageProviderIdentifier {
public:
    enum Value { googleDrive, dropbox, box };

    constexpr StorageProviderIdentifier(Value value)
        : m_value(value)
    {
    }

    // Exactly one of "google_drive", "dropbox", "box" (case-sensitive); anything else gives no identifier.
    static std::optional<StorageProviderIdentifier> fromRawValue(const QString& rawValue);
    // googleDrive, dropbox, box: the order the settings screen lists them in.
    static QList<StorageProviderIdentifier> allCases();

    constexpr Value value() const { return m_value; }
    QString rawValue() const;
    QString displayName() const;

    // A single JSON string holding the raw value; any other value throws DecodingError.
    QJsonValue toJson() const;
    static StorageProviderIdentifier fromJson(const QJsonValue& json);

    constexpr bool operator==(const StorageProviderIdentifier&) const = default;

private:
    Value m_value;
};

inline size_t qHash(StorageProviderIdentifier identifier, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(identifier.value()), seed);
}

} // namespace tarnwick

template <> struct std::hash<tarnwick::StorageProviderIdentifier> {
    size_t operator()(tarnwick::StorageProviderIdentifier identifier) const noexcept
    {
        return std::hash<int>()(static_cast<int>(identifier.value()));
    }
};
