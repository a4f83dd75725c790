#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace tarnwick {

// Which operation an activity report describes; stored as its text.
class ReportKind {
public:
    enum Value { backup, restore, exportToDrive, deletion };

    constexpr ReportKind(Value value)
        : m_value(value)
    {
    }

    // Exactly "backup", "restore", "export" or "deletion" (case-sensitive); anything else gives no kind.
    static std::optional<ReportKind> fromStoredText(const QString& text);

    constexpr Value value() const { return m_value; }
    QString storedText() const;

    constexpr bool operator==(const ReportKind&) const = default;

private:
    Value m_value;
};

inline size_t qHash(ReportKind kind, size_t seed = 0) noexcept
{
    return qHash(kind.storedText(), seed);
}

} // namespace tarnwick
