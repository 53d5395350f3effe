/*
 * Checks how the query part of a request becomes string variables in an interpreter environment.
 * One test feeds raw bytes to the encoding guess; the others pass whole queries to
 * parse_http_query and read the variables back through the evaluator. Each value is unescaped, its
 * encoding is guessed from its own bytes, and the text is bound under its name unless that name
 * already has a value.
 */
#include "host/httpd/query_decode.h"

#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct guess_case {
  std::string bytes;
  kanji_code code;
};

TEST(KanjiGuess, FollowsTheFirstHighByteAndItsNeighbour) {
  // The first byte above 80 decides together with the one after it: A4 A2 is EUC-JP, while 82 A0
  // is Shift-JIS because 82 cannot start an EUC pair. An escape counts only if it comes before
  // such a byte.
  const guess_case cases[] = {
      {"", kKanjiUnknown},
      {"plain ascii", kKanjiUnknown},
      {"\xA4\xA2", kKanjiEuc},              // あ in EUC-JP
      {"ab\xB0\xA1", kKanjiEuc},            // 亜
      {"\x82\xA0", kKanjiSjis},             // あ in Shift-JIS
      {"x\x88\x9F", kKanjiSjis},            // 亜
      {"\xE0\x40", kKanjiSjis},             // a lead of the upper range
      {"\x82\x7F", kKanjiUnknown},          // 7F never trails
      {"\xA4", kKanjiUnknown},              // nothing after the high byte
      {"\x1B$B$\"\x1B(B", kKanjiJis},       // あ in ISO-2022-JP, escape first
      {"a\x1B$B$\"\x1B(B", kKanjiJis},
      {"\x80\x1B", kKanjiJis},              // 80 is not above 80
      {"\x81\x1B", kKanjiUnknown},          // an escape after the high byte
  };
  for (const guess_case& c : cases) EXPECT_EQ(get_kanji_code(c.bytes), c.code) << c.bytes;
}

std::string bound(qnisp_env* env, const char* name) {
  qn_sexp* value = nullptr;
  // Failure and wrong type are returned as marker texts, so one EXPECT_EQ covers unbound names and
  // builtins as well.
  if (_eval_symbol(&value, env, to_l_string(&utf8_cm, name)) != 0) return "<unbound>";
  if (get_type(value) != SEXP_STRING) return "<not a string>";
  return n_string(&utf8_cm, as_string(value)->text);
}

TEST(ParseHttpQuery, DecodesEachValueInItsGuessedEncoding) {
  ASSERT_TRUE(interp_test::in_task([] {
    qnisp_env* env = new_env(Env0);
    // The values of e and s hold the same two characters in EUC-JP and Shift-JIS and must come out
    // equal, which works only if the guess is made per value and not per query.
    ASSERT_TRUE(parse_http_query(env, "e=%A4%A2%B0%A1&s=%82%A0%88%9F&j=%1B%24B%24%22%1B%28B&p=a+b&n=%41"));
    EXPECT_EQ(bound(env, "e"), "あ亜");
    EXPECT_EQ(bound(env, "s"), "あ亜");
    EXPECT_EQ(bound(env, "j"), "あ");
    EXPECT_EQ(bound(env, "p"), "a b");
    EXPECT_EQ(bound(env, "n"), "A");
  }));
}

TEST(ParseHttpQuery, LeavesBoundNamesAlone) {
  ASSERT_TRUE(interp_test::in_task([] {
    qnisp_env* env = new_env(Env0);
    set_env(env, to_l_string(&utf8_cm, "GET"), get_string(to_l_string(&utf8_cm, "/page")));
    // x=2 binds x, so the later x=3 finds it taken and is dropped. If is found through Env0, so
    // names from the outer environment count as bound too.
    ASSERT_TRUE(parse_http_query(env, "GET=/evil&If=1&x=2&x=3"));
    EXPECT_EQ(bound(env, "GET"), "/page");
    EXPECT_EQ(bound(env, "If"), "<not a string>");  // still the builtin
    EXPECT_EQ(bound(env, "x"), "2");
  }));
}

TEST(ParseHttpQuery, RefusesBadEscapesAndNulsWithoutBinding) {
  ASSERT_TRUE(interp_test::in_task([] {
    // In the first three queries a=1 is well formed and comes before the bad part, yet a must stay
    // unbound: nothing is bound until the whole query has been decoded.
    for (const char* query : {"a=1&b=%4", "a=1&b=%G0", "a=1&b=%00", "a%00=1"}) {
      qnisp_env* env = new_env(Env0);
      EXPECT_FALSE(parse_http_query(env, query)) << query;
      EXPECT_EQ(bound(env, "a"), "<unbound>") << query;
    }
  }));
}

}  // namespace
