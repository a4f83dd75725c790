#include "app/encryption/recovery_phrase.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

using namespace tarnwick;

namespace {

// Hands out the given 64-bit values in order and counts how many were taken.
class ScriptedSource {
public:
    explicit ScriptedSource(std::deque<quint64> values)
        : m_values(std::move(values))
    {
    }
    quint64 operator()()
    {
        ++taken;
        if (m_values.empty()) {
            ADD_FAILURE() << "the draw asked for more values than scripted";
            return 1;
        }
        const quint64 value = m_values.front();
        m_values.pop_front();
        return value;
    }
    int taken = 0;

private:
    std::deque<quint64> m_values;
};

int draw(ScriptedSource& source)
{
    return detail::drawRecoveryWordIndex([&source] { return source(); });
}

} // namespace

TEST(RecoveryPhrase, WordListIs120DistinctLowerCaseWordsInOrder)
{
    const QStringList& words = recoveryWordList();
    ASSERT_EQ(words.size(), 120);
    EXPECT_EQ(std::set<QString>(words.begin(), words.end()).size(), 120u);
    for (qsizetype i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words.at(i).toStdString());
        EXPECT_GE(words.at(i).size(), 3);
        EXPECT_LE(words.at(i).size(), 8);
        for (const QChar c : words.at(i))
            EXPECT_TRUE(c >= u'a' && c <= u'z');
        if (i > 0) {
            EXPECT_LT(words.at(i - 1), words.at(i));
        }
    }
}

TEST(RecoveryPhrase, DrawTakesTheHighHalfOfTheProductAndRejectsLowHalvesBelowSixteen)
{
    struct Case {
        const char* name;
        std::deque<quint64> values;
        int index;
        int taken;
    };
    const std::vector<Case> cases {
        { "zero is rejected", { 0, 1 }, 0, 2 },
        { "low half 8 is rejected", { 0x0eeeeeeeeeeeeeefULL, 0x1dddddddddddddde }, 14, 2 },
        { "low half 16 is the first accepted", { 0x1dddddddddddddde }, 14, 1 },
        { "largest value", { ~quint64(0) }, 119, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.values);
        EXPECT_EQ(draw(source), c.index);
        EXPECT_EQ(source.taken, c.taken);
    }
}

TEST(RecoveryPhrase, EveryIndexIsReachable)
{
    for (int index = 0; index < 120; ++index) {
        SCOPED_TRACE(index);
        // The middle of the index's share of the 64-bit range.
        const quint64 value = static_cast<quint64>((static_cast<unsigned __int128>(2 * index + 1) << 64) / 240);
        ScriptedSource source({ value });
        EXPECT_EQ(draw(source), index);
    }
}

TEST(RecoveryPhrase, PhrasesHave24ListedWordsDrawnUniformly)
{
    const QStringList& words = recoveryWordList();
    std::map<QString, int> counts;
    constexpr int phrases = 20000;
    for (int i = 0; i < phrases; ++i) {
        const QStringList phrase = generateRecoveryPhrase();
        ASSERT_EQ(phrase.size(), 24);
        for (const QString& word : phrase)
            ++counts[word];
    }
    ASSERT_EQ(counts.size(), 120u) << "every word occurs";
    for (const auto& [word, count] : counts)
        EXPECT_TRUE(words.contains(word));

    // Chi-square against the uniform distribution; 207.5 is the 1-in-a-million bound for 119 degrees of freedom.
    const double expected = phrases * 24.0 / 120.0;
    double chiSquare = 0;
    for (const auto& [word, count] : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquare, 207.5);
}
