#include "app/services/log_redactor.h"

#include <QRegularExpression>

namespace tarnwick {

QString LogRedactor::withoutAddressCredentials(const QString& text)
{
    if (!text.contains(u'@'))
        return text;
    // After a scheme, or where a word starts: a user without ":", then everything up to the last "@" before the
    // address's end, so that an "@" inside the password goes too.
    static const QRegularExpression credentials(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://|^|(?<=[\\s'\"(<=,;]))[^\\s/?#@'\":\\[\\]]+:[^\\s/?#'\"]*@"
                       "(?=[^\\s@'\"])"));
    QString stripped = text;
    stripped.replace(credentials, QStringLiteral("\\1"));
    return stripped;
}

QString LogRedactor::redact(const QString& message)
{
    const QString text = withoutAddressCredentials(message);
    // Cheap pre-check: almost every line has none of these words and skips the expressions.
    static const QRegularExpression hint(
        QStringLiteral("bearer|token|secret|password|passphrase|verifier|authorization"),
        QRegularExpression::CaseInsensitiveOption);
    if (!hint.match(text).hasMatch())
        return text;

    static const QRegularExpression bearer(
        QStringLiteral("\\b(bearer)\\s+[A-Za-z0-9._~+/=-]+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression field(
        QStringLiteral("(\"?\\b(?:[A-Za-z_]*token|[A-Za-z_]*secret|[A-Za-z_]*password|passphrase|code_?verifier)\"?"
                       "\\s*[:=]\\s*\"?)[^\\s\"&,;}]+"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression authorization(
        QStringLiteral("(\\bauthorization\"?\\s*[:=]\\s*\"?)(?:(?:basic|bearer)\\s+)?[^\\s\"&,;}]+"),
        QRegularExpression::CaseInsensitiveOption);

    QString redacted = text;
    redacted.replace(bearer, QStringLiteral("\\1 ") + QLatin1String(mask));
    redacted.replace(field, QStringLiteral("\\1") + QLatin1String(mask));
    redacted.replace(authorization, QStringLiteral("\\1") + QLatin1String(mask));
    return redacted;
}

} // namespace tarnwick
