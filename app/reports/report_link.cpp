/*
 * Finds the first http or https address in free text. A possible start is found where the scheme
 * begins and does not continue a word, and the address runs to the first stop character. Trailing
 * punctuation is trimmed, and the candidate is kept only if QUrl parses it strictly with an http
 * or https scheme and a host. Otherwise the search resumes one character after the rejected start.
 */
#include "app/reports/report_link.h"

namespace tarnwick {

namespace {

const QString httpScheme = QStringLiteral("http://");
const QString httpsScheme = QStringLiteral("https://");

bool endsAddress(QChar c)
{
    // These characters end an address: whitespace, control and format characters, angle brackets,
    // the double quote and the backtick.
    return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == u'<'
        || c == u'>' || c == u'"' || c == u'`';
}

// The start of the next "http://" or "https://" at or after `from` that does not continue a word; -1 when none.
qsizetype nextSchemeStart(const QString& text, qsizetype from)
{
    for (qsizetype index = from; index < text.size(); ++index) {
        const QStringView rest = QStringView(text).mid(index);
        if (!rest.startsWith(httpScheme, Qt::CaseInsensitive) && !rest.startsWith(httpsScheme, Qt::CaseInsensitive))
            continue;
        if (index > 0 && text.at(index - 1).isLetterOrNumber())
            continue;
        return index;
    }
    return -1;
}

// Closing brackets and sentence punctuation at the end belong to the text around the address.
QString trimTrailingPunctuation(QString candidate)
{
    static const QString sentenceEnd = QStringLiteral(".,;:!?'");
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        const bool unbalanced = (last == u')' && candidate.count(u'(') < candidate.count(u')'))
            || (last == u']' && candidate.count(u'[') < candidate.count(u']'));
        if (!sentenceEnd.contains(last) && !unbalanced)
            break;
        candidate.chop(1);
    }
    return candidate;
}

} // namespace

std::optional<QUrl> firstLink(const QString& text)
{
    qsizetype start = nextSchemeStart(text, 0);
    while (start >= 0) {
        qsizetype end = start;
        while (end < text.size() && !endsAddress(text.at(end)))
            ++end;
        const QUrl url(trimTrailingPunctuation(text.mid(start, end - start)), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
            return url;
        // Resuming one past the rejected start lets a later scheme inside the same run of text
        // still be found.
        start = nextSchemeStart(text, start + 1);
    }
    return std::nullopt;
}

} // namespace tarnwick
