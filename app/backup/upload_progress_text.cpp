#include "app/backup/upload_progress_text.h"

#include <cmath>

namespace tarnwick {

namespace {

QString trimmedOfBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<qint64> UploadProgressText::parsedPercent(const QString& percentString)
{
    const QStringList pieces = trimmedOfBlanks(percentString).split(QLatin1Char('%'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString number = trimmedOfBlanks(pieces.first());
    if (number.isEmpty())
        return std::nullopt;
    qsizetype digitsFrom = (number.at(0) == QLatin1Char('+') || number.at(0) == QLatin1Char('-')) ? 1 : 0;
    if (digitsFrom == number.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < number.size(); ++i) {
        if (number.at(i) < QLatin1Char('0') || number.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> UploadProgressText::etaText(qint64 percent, const QDateTime& startDate, const QDateTime& now)
{
    if (percent < 1 || percent > 99 || !startDate.isValid())
        return std::nullopt;
    const double elapsed = double(startDate.msecsTo(now)) / 1000.0;
    const double remaining = (100.0 / double(percent) - 1.0) * elapsed;
    if (!(remaining > 0) || !std::isfinite(remaining))
        return std::nullopt;
    const qint64 seconds = qint64(std::round(remaining));
    if (seconds < 60)
        return QStringLiteral("ETA %1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("ETA %1m %2s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("ETA %1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

} // namespace tarnwick
