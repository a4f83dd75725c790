#include "core/mapping_key.h"

#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class MappingKeyTest : public tarnwick::test::TempEnvironmentTest { };

} // namespace

TEST_F(MappingKeyTest, NormalizeTable)
{
    struct Case {
        QString path;
        QString expected;
    };
    const std::vector<Case> cases {
        { QStringLiteral("/a//b/./c/"), QStringLiteral("/a/b/c") },
        { QStringLiteral("/a/b/../c"), QStringLiteral("/a/c") },
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("~/Documents/"), env.home() + QStringLiteral("/Documents") },
        { QStringLiteral("~"), env.home() },
        { QStringLiteral("a/../b"), QStringLiteral("a/../b") }, // relative: ".." stays
        { QStringLiteral("a/./b//"), QStringLiteral("a/b") },
        { QStringLiteral("~nosuchuser-xyz/x"), QStringLiteral("~nosuchuser-xyz/x") },
        { QString(), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(MappingKey::normalize(c.path), c.expected);
    }
}

TEST_F(MappingKeyTest, KeyTable)
{
    const std::optional<QString> none;
    const std::optional<QString> vault = QStringLiteral("google_drive_42");
    const std::optional<QString> emptyVault = QString();
    struct Case {
        const char* label;
        QString path;
        std::optional<QString> root;
        std::optional<QString> vaultID;
        QString expected;
    };
    const std::vector<Case> cases {
        { "both with a tilde", QStringLiteral("~/Documents/a"), QStringLiteral("~/Documents"), none,
            QStringLiteral("a") },
        { "under the root with a trailing slash", QStringLiteral("/A/Docs/sub/"), QStringLiteral("/A/Docs"), vault,
            QStringLiteral("google_drive_42::sub") },
        { "the root itself with a trailing slash", QStringLiteral("/A/Docs/"), QStringLiteral("/A/Docs"), vault,
            QStringLiteral("google_drive_42::.") },
        { "the root itself without a vault", QStringLiteral("/A/Docs"), QStringLiteral("/A/Docs"), none,
            QStringLiteral(".") },
        { "a sibling sharing the prefix", QStringLiteral("/A/Docs2/f"), QStringLiteral("/A/Docs"), none,
            QStringLiteral("/A/Docs2/f") },
        { "outside with a vault", QStringLiteral("/B/f"), QStringLiteral("/A/Docs"), vault,
            QStringLiteral("google_drive_42::/B/f") },
        { "root slash keeps full paths", QStringLiteral("/etc/x"), QStringLiteral("/"), none,
            QStringLiteral("/etc/x") },
        { "empty vault outside", QStringLiteral("/B/f"), QStringLiteral("/A"), emptyVault, QStringLiteral("/B/f") },
        { "empty vault under", QStringLiteral("/A/f"), QStringLiteral("/A"), emptyVault, QStringLiteral("::f") },
        { "empty vault at the root", QStringLiteral("/A"), QStringLiteral("/A"), emptyVault, QStringLiteral("::.") },
        { "no root but a vault", QStringLiteral("/A//f"), none, vault, QStringLiteral("/A/f") },
        { "case matters", QStringLiteral("/a/docs/f"), QStringLiteral("/A/Docs"), none, QStringLiteral("/a/docs/f") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MappingKey::key(c.path, c.root, c.vaultID), c.expected);
    }
}
