// The pattern syntax and the runner on a table of patterns and texts, the
// error cases, stepping state by state, and the state limit.
#include "runtime/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compiles patterns into automata and runs them over zero-terminated l_char texts. Most tests go
// through parse_dfa_str, which gives the matched length or -1 and also reports the shortest and
// longest accepted prefixes. One test steps through the states by hand instead, and others check
// that malformed or oversized patterns yield a null automaton. A small owner type frees each
// automaton at the end of its scope.
std::vector<l_char> codes(const std::u32string& text) {
  std::vector<l_char> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Owns one automaton. The pattern buffer is a temporary that is gone once construction ends, so
// only the automaton itself is kept. A refused pattern leaves fa null, and the destructor passes
// that to free_automaton, which accepts it.
struct compiled {
  explicit compiled(const std::u32string& pattern) : fa(get_fa(codes(pattern).data())) {}
  ~compiled() { free_automaton(fa); }
  automaton* fa;
};

struct run_case {
  std::u32string pattern;
  std::u32string text;
  // With 1 the run stops at the first accepted prefix: "ab" over "abc" gives 2, where 0 demands
  // the whole text and gives -1.
  int shortest;
  // first and last are the lengths of the shortest and longest accepted prefixes, -1 if there is
  // none; 0 means that the empty prefix is accepted.
  int result, first, last;
};

class RegexRun : public testing::TestWithParam<run_case> {};

TEST_P(RegexRun, GivesResultAndPrefixes) {
  const run_case& c = GetParam();
  compiled p(c.pattern);
  ASSERT_NE(p.fa, nullptr);
  // No case expects 99, so an output left unwritten fails the comparison.
  int first = 99, last = 99;
  EXPECT_EQ(parse_dfa_str(&first, &last, p.fa, codes(c.text).data(), c.shortest), c.result);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(last, c.last);
}

// A failed whole match still reports its prefixes. "(ab)+" over "aba" accepts "ab", so both are 2,
// but the leftover "a" makes the result -1. "(a*b)?" over "a" accepts only the empty prefix, hence
// 0 and 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexRun,
    testing::Values(
        run_case{U"a*", U"", 0, 0, 0, 0},
        run_case{U"ab", U"abc", 0, -1, 2, 2},
        run_case{U"ab", U"abc", 1, 2, 2, 2},
        run_case{U"a|b", U"b", 0, 1, 1, 1},
        run_case{U"(ab)+", U"ababab", 0, 6, 2, 6},
        run_case{U"(ab)+", U"aba", 0, -1, 2, 2},
        run_case{U"[a-c]x", U"bx", 0, 2, 2, 2},
        run_case{U"[a-c]x", U"dx", 0, -1, -1, -1},
        run_case{U"*a", U"*a", 0, 2, 2, 2},          // a leading star is literal
        run_case{U"a\\|b", U"a|b", 0, 3, 3, 3},      // escaped bar
        run_case{U"a)", U"a)", 0, 2, 2, 2},          // unmatched closer is literal
        run_case{U"a]", U"a]", 0, 2, 2, 2},
        run_case{U".", U"\t", 0, -1, -1, -1},       // the dot skips controls
        run_case{U".", U"\n", 0, -1, -1, -1},
        run_case{U".", U"\u3042", 0, 1, 1, 1},
        run_case{U"\\t\\n\\r", U"\t\n\r", 0, 3, 3, 3},
        run_case{U"\\.", U"x", 0, -1, -1, -1},
        run_case{U"a|b|c", U"c", 0, 1, 1, 1},
        run_case{U"ab|cd", U"cd", 0, 2, 2, 2},      // the bar binds loosest
        run_case{U"a?b+", U"bbb", 0, 3, 1, 3},
        run_case{U"(a|b)*c", U"abbac", 0, 5, 5, 5},
        run_case{U"[-a]", U"-", 0, 1, 1, 1},
        run_case{U"", U"", 0, 0, 0, 0},
        // A bypass around a group that starts with a star must not be
        // reachable from inside the group.
        run_case{U"(a*b)?", U"a", 0, -1, 0, 0},
        run_case{U"(a*b)*", U"aab", 0, 3, 0, 3},
        run_case{U"(a*b)+", U"ba", 0, -1, 1, 1}));

TEST(Regex, SyntaxErrorsGiveNoAutomaton) {
  // An empty branch, group or class is an error, as are an open bracket, a trailing backslash and
  // an unfinished or reversed range. The wholly empty pattern is not: the table above compiles it.
  for (const std::u32string pattern :
       {U"|a", U"a|", U"(a|)", U"(|a)", U"a||b", U"(ab", U"[ab", U"a\\", U"[a-]", U"[-]", U"()",
        U"[]", U"[c-a]"}) {
    compiled p(pattern);
    EXPECT_EQ(p.fa, nullptr) << std::string(pattern.begin(), pattern.end());
  }
}

TEST(Regex, HighCodesAndTheNoCharacterBlock) {
  compiled p(U".");
  int first, last;
  const l_char high[] = {static_cast<l_char>(0xC0012422u), 0};
  EXPECT_EQ(parse_dfa_str(&first, &last, p.fa, high, 0), 1);
  // The dot refuses this code although it takes the lower and the higher one tested around it, so
  // the block is a gap inside the range and not its upper end.
  const l_char none[] = {static_cast<l_char>(0xDFFF1234u), 0};
  EXPECT_EQ(parse_dfa_str(&first, &last, p.fa, none, 0), -1);
  const l_char top[] = {static_cast<l_char>(0xFFFFFFFFu), 0};
  EXPECT_EQ(parse_dfa_str(&first, &last, p.fa, top, 0), 1);
}

TEST(Regex, StepsStateByState) {
  compiled p(U"ab*c");
  fa_state* s = search_state(p.fa, FA_START);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(get_next_state(s, 'b'), nullptr);
  s = get_next_state(s, 'a');
  ASSERT_NE(s, nullptr);
  fa_state* loop = get_next_state(s, 'b');
  ASSERT_NE(loop, nullptr);
  // The star must lead back to the very same state, not to an equal copy, so pointers are
  // compared.
  EXPECT_EQ(get_next_state(loop, 'b'), loop);
  fa_state* end = get_next_state(loop, 'c');
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->flags & FA_ACCEPT);
  EXPECT_FALSE(loop->flags & FA_ACCEPT);
  // This pattern has a single accepting state, so the search by flag has to find the one reached
  // by stepping.
  EXPECT_EQ(search_state(p.fa, FA_ACCEPT), end);
}

TEST(Regex, NullAutomatonRunsToMinusOne) {
  // Starting from 5 shows that the outputs are set to -1 even when there is no automaton to run.
  int first = 5, last = 5;
  const l_char text[] = {'a', 0};
  EXPECT_EQ(parse_dfa_str(&first, &last, nullptr, text, 0), -1);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  free_automaton(nullptr);
}

// (a|b)*a(a|b){n} needs 2^(n+1) deterministic states: past the limit the
// pattern is refused instead of growing without bound.
TEST(Regex, ExponentialPatternStopsAtTheStateLimit) {
  std::u32string small = U"(a|b)*a";
  // Eight more groups need 2^9 = 512 states, which fits the limit; the twenty below would need
  // 2^21 = 2097152.
  for (int i = 0; i < 8; ++i) small += U"(a|b)";
  compiled ok(small);
  ASSERT_NE(ok.fa, nullptr);
  int first, last;
  EXPECT_EQ(parse_dfa_str(&first, &last, ok.fa, codes(U"bbbbbbbbbbbb").data(), 0), -1);
  // Four b, one a and eight b make 13 characters, with the a exactly ninth from the end as the
  // pattern demands. The text of b alone has no such a.
  EXPECT_EQ(parse_dfa_str(&first, &last, ok.fa, codes(U"bbbbabbbbbbbb").data(), 0), 13);

  std::u32string big = U"(a|b)*a";
  for (int i = 0; i < 20; ++i) big += U"(a|b)";
  compiled refused(big);
  EXPECT_EQ(refused.fa, nullptr);
}

TEST(Regex, OverlongPatternIsRefused) {
  // A plain run of one letter has no branches to multiply states, so it is refused for its length
  // alone.
  compiled p(std::u32string(5000, U'a'));
  EXPECT_EQ(p.fa, nullptr);
}

}  // namespace
