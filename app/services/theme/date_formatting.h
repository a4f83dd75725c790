#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QLocale>
#include <QString>

#include <optional>

namespace tarnwick {

inline constexpr QLatin1String dateFormatKey { "app.dateFormat" };

// Formats dates in one of the three orders, in the user's locale and time zone.
class DateFormatter {
public:
    explicit DateFormatter(QString pattern);

    const QString& pattern() const { return m_pattern; }
    QString format(const QDateTime& date) const;

private:
    QString m_pattern;
    QLocale m_locale;
};

// The preferred order under "app.dateFormat": "YMD" (also when unset), "DMY" or "MDY".
QString dateFormatPreference();

// "DMY" → dd-MM-yyyy, "MDY" → MM-dd-yyyy, anything else → yyyy-MM-dd; always followed by HH:mm:ss.
DateFormatter makeDateFormatter(const QString& style);

// Internet date-times with or without fractional seconds, with "Z", "+hh:mm" or "+hhmm" zones.
std::optional<QDateTime> parseFlexibleDate(const QString& text);

// The stored date text re-formatted in `style` (or the preference); text that is no date comes back trimmed.
QString formatDateString(const QString& text, const std::optional<QString>& style = std::nullopt);

} // namespace tarnwick
