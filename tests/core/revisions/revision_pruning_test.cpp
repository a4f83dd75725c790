#include "core/error.h"
#include "core/revisions/revision_pruner.h"
#include "core/revisions/revision_pruning.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

RevisionMetadata revision(const char* id, std::optional<QString> modified, bool keepForever = false)
{
    return RevisionMetadata { QString::fromUtf8(id), std::move(modified), std::nullopt, keepForever };
}

QStringList list(std::initializer_list<const char*> ids)
{
    QStringList result;
    for (const char* id : ids)
        result.append(QString::fromUtf8(id));
    return result;
}

} // namespace

TEST(RevisionPruner, RevisionsToDeleteTable)
{
    const auto t = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    struct Case {
        const char* label;
        QList<RevisionMetadata> revisions;
        qint64 keepRecent;
        QStringList expected;
    };
    const std::vector<Case> cases {
        { "keep none means delete none", { revision("a", t("2024-01-01T00:00:00Z")) }, 0, {} },
        { "negative keep", { revision("a", t("2024-01-01T00:00:00Z")) }, -1, {} },
        { "keep covers all", { revision("a", t("2024-01-01T00:00:00Z")), revision("b", t("2024-01-02T00:00:00Z")) }, 2,
            {} },
        { "input order, not date order",
            { revision("oldest", t("2024-01-01T00:00:00Z")), revision("newest", t("2024-03-01T00:00:00Z")),
                revision("middle", t("2024-02-01T00:00:00Z")) },
            1, list({ "oldest", "middle" }) },
        { "undated and unparsable sort last",
            { revision("none", std::nullopt), revision("space", t("2024-05-01 10:00:00Z")),
                revision("nozone", t("2024-05-01T10:00:00")), revision("dated", t("2020-01-01T00:00:00Z")) },
            1, list({ "none", "space", "nozone" }) },
        { "undated kept when keep reaches them",
            { revision("none", std::nullopt), revision("dated", t("2020-01-01T00:00:00Z")) }, 2, {} },
        { "keep forever is never returned",
            { revision("ancient", t("1999-01-01T00:00:00Z"), true), revision("new", t("2024-01-01T00:00:00Z")),
                revision("old", t("2023-01-01T00:00:00Z")) },
            1, list({ "old" }) },
        { "equal dates: the earlier in the input stays",
            { revision("first", t("2024-01-01T00:00:00Z")), revision("second", t("2024-01-01T00:00:00Z")) }, 1,
            list({ "second" }) },
        { "a fraction of a second is newer",
            { revision("whole", t("2024-01-01T10:20:30Z")), revision("half", t("2024-01-01T10:20:30.500Z")) }, 1,
            list({ "whole" }) },
        { "offsets compare by instant",
            { revision("utc", t("2024-01-01T10:00:00Z")), revision("plus2", t("2024-01-01T11:00:00+02:00")) }, 1,
            list({ "plus2" }) },
        { "shared ids share a fate",
            { revision("x", t("2024-03-01T00:00:00Z")), revision("y", t("2024-02-01T00:00:00Z")),
                revision("x", t("2020-01-01T00:00:00Z")) },
            1, list({ "y" }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RevisionPruner::revisionsToDelete(c.revisions, c.keepRecent), c.expected);
    }
}

TEST(RevisionPruning, DeletesInOrderAndGoesOnAfterAFailure)
{
    QStringList attempted;
    int listings = 0;
    runTask(RevisionPruning::prune(
        QStringLiteral("file"), 1, [](QString) -> QCoro::Task<bool> { co_return false; },
        [&](QString) -> QCoro::Task<QList<RevisionMetadata>> {
            ++listings;
            co_return QList<RevisionMetadata> { revision("r1", QStringLiteral("2024-01-01T00:00:00Z")),
                revision("r2", QStringLiteral("2024-02-01T00:00:00Z")),
                revision("r3", QStringLiteral("2024-03-01T00:00:00Z")) };
        },
        [&](QString fileID, QString revisionID) -> QCoro::Task<void> {
            EXPECT_EQ(fileID, QStringLiteral("file"));
            attempted.append(revisionID);
            if (revisionID == u"r1")
                throw Error(QStringLiteral("Test"), 1, QStringLiteral("cannot delete"));
            co_return;
        }));
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(attempted, list({ "r1", "r2" }));
}

TEST(RevisionPruning, StopsWhenToldToSkipOrWhenAStepFails)
{
    struct Case {
        const char* label;
        RevisionPruning::ShouldSkip shouldSkip;
        bool listingFails;
        int expectedListings;
    };
    const std::vector<Case> cases {
        { "skip", [](QString) -> QCoro::Task<bool> { co_return true; }, false, 0 },
        { "skip check fails",
            [](QString) -> QCoro::Task<bool> {
                throw Error(QStringLiteral("Test"), 1, QStringLiteral("no"));
                co_return false;
            },
            false, 0 },
        { "listing fails", [](QString) -> QCoro::Task<bool> { co_return false; }, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int listings = 0;
        int deletions = 0;
        EXPECT_NO_THROW(runTask(RevisionPruning::prune(
            QStringLiteral("f"), 1, c.shouldSkip,
            [&](QString) -> QCoro::Task<QList<RevisionMetadata>> {
                ++listings;
                if (c.listingFails)
                    throw Error(QStringLiteral("Test"), 2, QStringLiteral("list failed"));
                co_return QList<RevisionMetadata> { revision("a", std::nullopt), revision("b", std::nullopt) };
            },
            [&](QString, QString) -> QCoro::Task<void> {
                ++deletions;
                co_return;
            })));
        EXPECT_EQ(listings, c.expectedListings);
        EXPECT_EQ(deletions, 0);
    }
}

TEST(RevisionPruning, KeepingNothingStillAsksButDeletesNothing)
{
    int checks = 0;
    int listings = 0;
    int deletions = 0;
    runTask(RevisionPruning::prune(
        QStringLiteral("f"), 0,
        [&](QString) -> QCoro::Task<bool> {
            ++checks;
            co_return false;
        },
        [&](QString) -> QCoro::Task<QList<RevisionMetadata>> {
            ++listings;
            co_return QList<RevisionMetadata> { revision("a", std::nullopt) };
        },
        [&](QString, QString) -> QCoro::Task<void> {
            ++deletions;
            co_return;
        }));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(deletions, 0);
}
