/*
 * Checks firstLink against a table of note texts, each paired with the link it should yield or
 * with none. firstLink returns the first http or https address found anywhere in the text as a
 * QUrl, lower-casing the scheme and host while keeping the path's case. The address ends at
 * whitespace, a quote, a control character or a direction mark. A trailing full stop or an
 * unmatched closing bracket is left out, while brackets opened inside the address are kept. Other
 * schemes give no link, and an "http" joined to a longer word does not start one, though one after
 * a quote does. A scheme with no host is skipped, and the search goes on to a later address.
 */
#include "app/reports/report_link.h"

#include <gtest/gtest.h>

using namespace tarnwick;

// Notes are free text a report carries from wherever it was written; only an http or https address may become a
// link the user can open.
TEST(FirstLink, OnlyAnHttpOrHttpsAddressIsALink)
{
    // An empty link means the text must yield no link at all.
    struct Case {
        const char* label;
        QString text;
        std::optional<QString> link;
    };
    const std::vector<Case> cases {
        { "an export note", QStringLiteral("Exported to Drive: https://drive.google.com/drive/folders/abc123"),
            QStringLiteral("https://drive.google.com/drive/folders/abc123") },
        { "words after the address", QStringLiteral("Exported to Drive: https://drive.google.com/x and more words"),
            QStringLiteral("https://drive.google.com/x") },
        { "plain http", QStringLiteral("see http://example.com/a?b=c#d"),
            QStringLiteral("http://example.com/a?b=c#d") },
        { "a scheme in capitals", QStringLiteral("HTTPS://Example.com/Path"),
            QStringLiteral("https://example.com/Path") },
        { "the sentence's full stop is not part of it", QStringLiteral("Done: https://example.com/a."),
            QStringLiteral("https://example.com/a") },
        { "a closing bracket around it", QStringLiteral("(https://example.com/a)"),
            QStringLiteral("https://example.com/a") },
        { "brackets that belong to it", QStringLiteral("https://en.wikipedia.org/wiki/A_(b)"),
            QStringLiteral("https://en.wikipedia.org/wiki/A_(b)") },
        { "the first of two", QStringLiteral("http://one.example https://two.example"),
            QStringLiteral("http://one.example") },
        { "a line break ends it", QStringLiteral("https://example.com/a\njavascript:alert(1)"),
            QStringLiteral("https://example.com/a") },
        { "a quote ends it", QStringLiteral("\"https://example.com/a\"onclick=x"),
            QStringLiteral("https://example.com/a") },
        { "javascript", QStringLiteral("javascript:alert(document.cookie)"), std::nullopt },
        { "an http address inside another scheme opens only that address",
            QStringLiteral("javascript:alert('http://x')"), QStringLiteral("http://x") },
        { "a file", QStringLiteral("file:///etc/passwd"), std::nullopt },
        { "data", QStringLiteral("data:text/html,<script>alert(1)</script>"), std::nullopt },
        { "another scheme ending in http", QStringLiteral("xhttps://example.com"), std::nullopt },
        { "mailto", QStringLiteral("mailto:someone@example.com"), std::nullopt },
        { "ftp", QStringLiteral("ftp://example.com/file"), std::nullopt },
        { "a bare scheme", QStringLiteral("Exported to Drive: https://"), std::nullopt },
        { "a bare scheme, then a real address", QStringLiteral("https:// and https://example.com"),
            QStringLiteral("https://example.com") },
        { "no host", QStringLiteral("https:///etc/passwd"), std::nullopt },
        { "a control character ends it", QStringLiteral("https://example.com/a\u0001b"),
            QStringLiteral("https://example.com/a") },
        { "an invisible direction mark ends it", QStringLiteral("https://example.com/a\u202Etxt.exe"),
            QStringLiteral("https://example.com/a") },
        { "empty", QString(), std::nullopt },
        { "no address at all", QStringLiteral("Exported to Drive"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<QUrl> link = firstLink(c.text);
        // ASSERT stops the case when presence differs, so *c.link below is only read when a link
        // is expected; the message shows any link that was found.
        ASSERT_EQ(link.has_value(), c.link.has_value()) << (link ? link->toString().toStdString() : std::string());
        if (link) {
            EXPECT_EQ(link->toString(), *c.link);
        }
    }
}
