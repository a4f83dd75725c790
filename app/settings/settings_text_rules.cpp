/*
 * Converts between stored byte thresholds and the MiB text the user edits, parses custom counts
 * strictly, trims edges, and formats the newline-separated ignore list and the stepper labels.
 * thresholdBytes and wholeNumber trim with trimHorizontal first and return no value for any
 * rejected text.
 */
#include "app/settings/settings_text_rules.h"

#include <QByteArray>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnwick::settings_text {

namespace {

// Besides space and tab, any Unicode space separator such as U+00A0 counts, while line breaks do
// not, so trimming never merges lines.
bool isHorizontalSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

// strtod in the C locale, whatever locale the process runs in.
std::optional<double> parseWholeDouble(const QByteArray& text)
{
    // Needed because for empty text end equals the start, which the whole-text check below would
    // accept, yielding 0.
    if (text.isEmpty())
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.constData(), &end, cLocale);
    // Anything left unparsed rejects the text; for example "5MiB" stops after the "5".
    if (end != text.constData() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

QString trimHorizontal(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString thresholdText(qint64 bytes)
{
    // Example: 5242880 gives "5.00". The loop strips both zeros to "5.", and the point is then
    // dropped, leaving "5".
    QString text = QString::asprintf("%.2f", double(bytes) / double(bytesPerMiB));
    while (text.contains(u'.') && text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

std::optional<qint64> thresholdBytes(const QString& mebibytesText)
{
    const std::optional<double> mebibytes = parseWholeDouble(trimHorizontal(mebibytesText).toUtf8());
    if (!mebibytes || !std::isfinite(*mebibytes) || *mebibytes <= 0)
        return std::nullopt;
    // Truncates toward zero, so "0.0000001" gives 0.1048576 bytes, which becomes 0 and fails the
    // at-least-one-byte check below.
    const double bytes = std::trunc(*mebibytes * double(bytesPerMiB));
    // 2^63 itself is the first double past the range.
    if (!std::isfinite(bytes) || bytes < 1 || bytes >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

std::optional<qint64> wholeNumber(const QString& text)
{
    const QString trimmed = trimHorizontal(text);
    qsizetype index = 0;
    if (index < trimmed.size() && (trimmed.at(index) == u'+' || trimmed.at(index) == u'-'))
        ++index;
    if (index == trimmed.size())
        return std::nullopt;
    // Only ASCII digits may follow the sign, which rejects "4.0", "1e3" and inner spaces before
    // any conversion.
    for (qsizetype i = index; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < u'0' || trimmed.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // A leading '+' is removed before conversion; ok is false when the digits overflow qint64.
    const qint64 value = (trimmed.startsWith(u'+') ? trimmed.mid(1) : trimmed).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QStringList ignoredPatterns(const QString& editorText)
{
    QStringList patterns;
    // Empty editor text splits into one empty line, which is dropped, giving an empty list.
    for (const QString& line : editorText.split(u'\n')) {
        const QString name = trimHorizontal(line);
        if (!name.isEmpty())
            patterns.append(name);
    }
    return patterns;
}

QString ignoredPatternsText(const QStringList& patterns)
{
    return patterns.join(u'\n');
}

QStringList defaultIgnoredPatterns()
{
    return { QStringLiteral("node_modules"), QStringLiteral(".git"), QStringLiteral(".build"),
        QStringLiteral("deriveddata"), QStringLiteral(".gradle"), QStringLiteral(".ds_store") };
}

QString countLabel(qint64 value, const QString& singular, const QString& plural)
{
    // Only exactly 1 takes the singular; 0 and negatives take the plural, for example "0 Folders".
    if (value == 1)
        return QStringLiteral("1 ") + singular;
    return QString::number(value) + u' ' + plural;
}

QString secondsLabel(double seconds)
{
    return QString::asprintf("%.1f", seconds) + QStringLiteral(" Seconds");
}

QString versionsLabel(qint64 value)
{
    if (value == 0)
        return QStringLiteral("Keep all");
    return countLabel(value, QStringLiteral("Version"), QStringLiteral("Versions"));
}

} // namespace tarnwick::settings_text
