/*
 * Checks the regex helpers' fixed matching rules and what each helper leaves in its outputs:
 * emptied when nothing matches, and empty for groups that took no part or lie beyond the pattern.
 * Further tests show that RegexCollect's non-greedy request lasts one call and that a bad pattern
 * throws ERegExpr from every helper. They also show that results stay right with threads matching
 * at once, very long subjects, many patterns, cache clears and a moved engine.
 */
#include "text/RegexHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cx;

TEST(RegexHelpers, MatchesWithStandardModifiers)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"Scene 3", "^scene\\s+(\\d+)", true}, // case-insensitive
        {"xx Scene 3", "scene", true},         // found anywhere
        {"xx Scene 3", "^scene", false},       // ^ only at the start of the text
        {"a\nb", "a.b", false},                // "." never matches LF
        {"a\rb", "a.b", false},                // nor CR
        {"a\tb", "a.b", true},
        {"abc\n", "abc$", false},          // $ only at the very end
        {"line1\nline2", "^line2", false}, // no multi-line anchors
        {"x: 1", "x:\\s1", true},
        {"x:  1", "x:\\s1", false}, // \s is one character
        {"a b", "a b", true},       // blanks in a pattern count
        {"ab", "a b", false},
        {"\xC4\xE9 caf\xE9", "caf.", true}, // Latin-1 bytes are no error
        {"\xff\xfe", "\\xff", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegexMatches(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

TEST(RegexHelpers, SplitPairKeepsBlanksAndClearsWithoutMatch)
{
    std::string a = "old", b = "old";
    // Group 1 stops at the first '=' and nothing is trimmed, so "Gamma = 2.2" splits into "Gamma "
    // and " 2.2".
    EXPECT_TRUE(RegexSplitPair("Gamma = 2.2", "^([^=]+)=(.*)", a, b));
    EXPECT_EQ(a, "Gamma ");
    EXPECT_EQ(b, " 2.2");
    // Without a match both outputs are emptied rather than left as they were.
    EXPECT_FALSE(RegexSplitPair("no equals here", "^([^=]+)=(.*)", a, b));
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
}

TEST(RegexHelpers, GroupsAndCaptures)
{
    TRegExpr engine;
    std::string g = "old";
    EXPECT_TRUE(RegexGroup(engine, "usemtl Brick_01", "^usemtl\\s+(.*)", g, 1));
    EXPECT_EQ(g, "Brick_01");
    // The engine overload leaves the whole match in Match(0) for the caller to read.
    EXPECT_EQ(engine.Match(0), "usemtl Brick_01");
    // n beyond the pattern's groups: empty on a match
    EXPECT_TRUE(RegexGroup(engine, "usemtl Brick_01", "^usemtl\\s+(.*)", g, 5));
    EXPECT_EQ(g, "");
    EXPECT_FALSE(RegexGroup(engine, "g group", "^usemtl\\s+(.*)", g, 1));
    EXPECT_EQ(g, "");
    // The lowercase pattern still finds "Port" because matching ignores case.
    EXPECT_TRUE(RegexCapture("Port: 8080", "port:\\s*(\\d+)", g, 1));
    EXPECT_EQ(g, "8080");
    // RegexExec keeps the match for later reads, also after the text is gone
    {
        std::string line = "v 1 2 3";
        EXPECT_TRUE(RegexExec(engine, line, "^v\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)"));
        line.assign("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    }
    // The third group is still "3" after line was overwritten, so the engine's matches do not
    // point into the subject.
    EXPECT_EQ(engine.Match(3), "3");
    // The count is of the three groups and leaves out the whole match.
    EXPECT_EQ(engine.SubExprMatchCount(), 3);
}

TEST(RegexHelpers, CollectGroupsUnsetGroupsAndWholeMatch)
{
    TRegExpr engine;
    TStringList list{"stale"};
    // The optional group and the group inside it are groups 2 and 3; with no "b=" both give empty
    // entries, so each group keeps its position and "stale" is replaced.
    EXPECT_TRUE(RegexCollect(engine, list, "a=1 c=3", "a=(\\d)\\s(b=(\\d)\\s)?c=(\\d)", true));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], "1");
    EXPECT_EQ(list[1], ""); // took no part
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[3], "3");

    // A pattern without groups yields the whole match as the only entry.
    EXPECT_TRUE(RegexCollect(engine, list, "abc 123 def", "\\d+", true));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], "123");

    EXPECT_FALSE(RegexCollect(engine, list, "abc", "\\d+", true));
    EXPECT_TRUE(list.empty());
}

TEST(RegexHelpers, CollectNonGreedyIsOneCallOnly)
{
    TRegExpr engine;
    TStringList list;
    // Non-greedy, "<(.+)>" stops at the first '>' and gives "a"; ModifierG is true again
    // afterwards, and the greedy call below runs to the last '>' and gives "a><b".
    EXPECT_TRUE(RegexCollect(engine, list, "<a><b>", "<(.+)>", false));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], "a");
    EXPECT_TRUE(engine.ModifierG());
    EXPECT_TRUE(RegexCollect(engine, list, "<a><b>", "<(.+)>", true));
    EXPECT_EQ(list[0], "a><b");

    // greedy again even when nothing matched, and after an error
    EXPECT_FALSE(RegexCollect(engine, list, "none", "<(.+)>", false));
    EXPECT_TRUE(engine.ModifierG());
    // Greedy mode comes back even when the pattern throws.
    EXPECT_THROW(RegexCollect(engine, list, "x", "(unclosed", false), ERegExpr);
    EXPECT_TRUE(engine.ModifierG());
    EXPECT_TRUE(RegexExec(engine, "<a><b>", "<(.+)>"));
    EXPECT_EQ(engine.Match(1), "a><b");
}

TEST(RegexHelpers, InvalidPatternRaisesForEveryOperation)
{
    TRegExpr engine;
    TStringList list;
    std::string a, b;
    // Every helper throws on a pattern it cannot compile instead of returning false.
    EXPECT_THROW(RegexMatches("x", "[a-"), ERegExpr);
    EXPECT_THROW(RegexSplitPair("x", "(", a, b), ERegExpr);
    EXPECT_THROW(RegexCapture("x", "a{2,1}", a, 1), ERegExpr);
    EXPECT_THROW(RegexExec(engine, "x", "*"), ERegExpr);
    EXPECT_THROW(RegexGroup(engine, "x", "(?<", a, 1), ERegExpr);
    // the thread's own engine is fine afterwards
    EXPECT_TRUE(RegexMatches("abc", "B"));
}

TEST(RegexHelpers, LongSubjectsDoNotFail)
{
    // The subject is two million 'a' characters followed by "=tail", so "(a|b)*" must repeat two
    // million times within one match.
    std::string line(2'000'000, 'a');
    line += "=tail";
    std::string a, b;
    EXPECT_TRUE(RegexSplitPair(line, "^([^=]+)=(.*)", a, b));
    EXPECT_EQ(a.size(), 2'000'000u);
    EXPECT_EQ(b, "tail");
    EXPECT_TRUE(RegexMatches(line, "(a|b)*=tail$"));
}

TEST(RegexHelpers, ThreadsMatchAtOnceWithTheirOwnEngines)
{
    // Each thread collects its own numbers through LoaderRegex/LoaderMatches and
    // the engine-less operations; a shared engine would mix the groups up.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 3000; ++i) {
                std::string text = "x:" + std::to_string(t) + " y:" + std::to_string(i);
                // All eight threads use LoaderRegex and LoaderMatches at once, and each must see
                // its own t and i in them. Odd i asks for greedy matching and even i for
                // non-greedy; the '$' anchor gives the same groups in both modes.
                if (!RegexCollect(LoaderRegex, LoaderMatches, text, "x:(\\d+)\\sy:(\\d+)$", (i & 1) != 0) ||
                    LoaderMatches.size() != 2 || LoaderMatches[0] != std::to_string(t) ||
                    LoaderMatches[1] != std::to_string(i))
                    ++failures;
                std::string g;
                if (!RegexCapture(text, "y:(\\d+)", g, 1) || g != std::to_string(i)) ++failures;
                // Each thread drops the cache every 500 rounds while the other threads go on
                // matching.
                if (i % 500 == 0) ClearRegexCache();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(RegexHelpers, ManyDistinctPatternsThroughOneEngine)
{
    // more patterns than an engine keeps, then the cache dropped: still right
    TRegExpr engine;
    for (int round = 0; round < 2; ++round) {
        // Each round goes through 600 distinct patterns on one engine; the text starts with 'K'
        // against "^k", so case is ignored here too. For i = 12 the text is "K12=84".
        for (int i = 0; i < 600; ++i) {
            const std::string n = std::to_string(i);
            std::string pattern = "^k";
            pattern += n;
            pattern += "=(\\d+)$";
            std::string text = "K";
            text += n;
            text += '=';
            text += std::to_string(i * 7);
            std::string g;
            ASSERT_TRUE(RegexGroup(engine, text, pattern, g, 1));
            ASSERT_EQ(g, std::to_string(i * 7));
        }
        // The second round runs again after the cache is dropped, so every pattern is compiled
        // anew.
        ClearRegexCache();
    }
    TRegExpr moved = std::move(engine);
    // The moved engine keeps the last match, 599 * 7 = 4193.
    EXPECT_EQ(moved.Match(1), std::to_string(599 * 7));
    EXPECT_TRUE(RegexExec(engine, "abc", "B")); // a moved-from engine still works
}
