// The rule every listing of a backed-up folder applies to a name's bytes: valid UTF-8 is the name, anything else is
// reported under its escaped bytes and never decoded into a path.

#include "app/engine/backup/local_entry_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarnwick::test {
namespace {

TEST(LocalEntryName, OnlyValidUtf8DecodesAndEveryOtherByteIsEscaped)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        // Nothing: not valid UTF-8.
        std::optional<QString> decoded;
        QString escaped;
    };
    const std::vector<Case> cases {
        { "plain ASCII", "letter.txt", QStringLiteral("letter.txt"), QStringLiteral("letter.txt") },
        { "composed accent", "caf\xc3\xa9.txt", QStringLiteral("caf\u00e9.txt"), QStringLiteral("caf\u00e9.txt") },
        { "an emoji", "\xf0\x9f\x93\x81 notes", QStringLiteral("\U0001F4C1 notes"),
            QStringLiteral("\U0001F4C1 notes") },
        { "a replacement character written as such", "caf\xef\xbf\xbd", QStringLiteral("caf\uFFFD"),
            QStringLiteral("caf\uFFFD") },
        { "a leading byte-order mark kept", "\xef\xbb\xbfnotes", QStringLiteral("\uFEFFnotes"),
            QStringLiteral("\uFEFFnotes") },
        { "a byte-order mark after a bad byte kept", "\xe9\xef\xbb\xbf", std::nullopt, QStringLiteral("\\xE9\uFEFF") },
        { "Latin-1", "caf\xe9-latin1.txt", std::nullopt, QStringLiteral("caf\\xE9-latin1.txt") },
        { "valid UTF-8 beside a bad byte", "\xc3\xa9t\xe9", std::nullopt, QStringLiteral("\u00e9t\\xE9") },
        { "a sequence cut short", "a\xe2\x82", std::nullopt, QStringLiteral("a\\xE2\\x82") },
        { "an overlong slash", "a\xc0\xafz", std::nullopt, QStringLiteral("a\\xC0\\xAFz") },
        { "an encoded surrogate", "\xed\xa0\x80", std::nullopt, QStringLiteral("\\xED\\xA0\\x80") },
        { "past U+10FFFF", "\xf4\x90\x80\x80", std::nullopt, QStringLiteral("\\xF4\\x90\\x80\\x80") },
        { "a lone continuation byte", "\x80x", std::nullopt, QStringLiteral("\\x80x") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> decoded = LocalEntryName::decoded(c.bytes);
        EXPECT_EQ(decoded, c.decoded);
        if (decoded) {
            EXPECT_EQ(decoded->toUtf8(), c.bytes) << "a decoded name names the same file again";
        }
        EXPECT_EQ(LocalEntryName::escaped(c.bytes), c.escaped);
    }
}

} // namespace
} // namespace tarnwick::test
