// Query regulation, the three-valued filter and the virtual lump.
#include "tests/viewer/radar/radar_test_support.h"

#include "runtime/memory/d_alloc.h"
#include "viewer/radar/query_filter.h"

#include <gtest/gtest.h>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::print;
using radar_test::read;
using radar_test::utf8;

// Runs query forms, written as text, through the filter, the virtual lump and the URL regulation,
// and compares each result with a table or a printed form. The filter judges a pair of
// coordinate-system and object URLs: 1 is a match, 0 none, 2 no verdict and -1 a malformed form.
// The virtual lump makes URL pairs from the query alone, and the regulation rewrites hosts inside
// a query. The local domain it uses is set outside any radar and outlives a test, so the test that
// changes it also resets it.
TEST(QueryFilter, TruthTable) {
  struct row {
    const char* form;
    int want;
  };
  const char* crd = "qnp://h/w/world.crd";
  const char* object = "qnp://h/v/roads.vct";
  // In AND and OR a 2 leaves the answer to the other operand: (AND 1 2) gives 1 and (OR 0 2) gives
  // 0, while NOT of 2 stays 2. An error beats a settled answer, so (AND 0 "bad") is -1 and not 0.
  // AND and OR refuse a single operand, NOT refuses two, and an operator given as a string is no
  // operator.
  const row rows[] = {
      {"1", 1},
      {"0", 0},
      {"\"text\"", -1},
      {"(URL \"qnp://h/v/roads.vct\")", 1},
      {"([URL cond=\"full\"] \"qnp://h/v/roads.vct\")", 1},
      {"([URL cond=\"odd\"] \"qnp://h/v/roads.vct\")", 1},
      {"(URL \"qnp://h/v/rivers.vct\")", 0},
      {"([URL cond=\"part\"] \"roads\")", 1},
      {"([URL cond=\"part\"] \"rivers\")", 0},
      {"([URL cond=\"crd.full\"] \"qnp://h/w/world.crd\")", 1},
      {"([URL cond=\"crd.full\"] \"qnp://h/v/roads.vct\")", 0},
      {"([URL cond=\"crd.part\"] \"world\")", 1},
      {"(URL \"a\" \"b\")", -1},
      {"(URL 3)", -1},
      {"(qualifier \"ns\" 0 \"property\" () \"x\")", 2},
      {"(AND 1 (qualifier))", 1},
      {"(AND 1 0)", 0},
      {"(AND 1)", -1},
      {"(AND 0 \"bad\")", -1},
      {"(OR 0 (qualifier))", 0},
      {"(OR 0 1)", 1},
      {"(OR 1)", -1},
      {"(NOT 1)", 0},
      {"(NOT 0)", 1},
      {"(NOT (qualifier))", 2},
      {"(NOT \"bad\")", -1},
      {"(NOT 1 0)", -1},
      {"(SELECT 1)", -1},
      {"(\"AND\" 1 1)", -1},
  };
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    for (const row& r : rows) EXPECT_EQ(check_filter_query(LStr(crd), LStr(object), read(r.form)), r.want) << r.form;
  }));
}

TEST(QueryFilter, VirtualLump) {
  struct row {
    const char* form;
    const char* want;  // printed, "null" for none
  };
  // Only a complete coordinate-system URL yields a pair, with that URL on both sides; a partial
  // condition, a .vct object or a negation yields none. AND passes over the qualifier, OR lists
  // the pairs of its operands in order, and an AND of one operand yields none, just as the filter
  // rejects it.
  const row rows[] = {
      {"(URL \"qnp://h/a.crd\")", "((\"qnp://h/a.crd\" \"qnp://h/a.crd\"))"},
      {"([URL cond=\"part\"] \"qnp://h/a.crd\")", "null"},
      {"([URL cond=\"crd.full\"] \"qnp://h/a.crd\")", "((\"qnp://h/a.crd\" \"qnp://h/a.crd\"))"},
      {"(URL \"qnp://h/a.vct\")", "null"},
      {"(URL \"crd\")", "null"},
      {"(AND (URL \"qnp://h/a.crd\") (qualifier \"ns\" 0 \"property\" () \"x\"))",
       "((\"qnp://h/a.crd\" \"qnp://h/a.crd\"))"},
      {"(NOT (URL \"qnp://h/a.crd\"))", "null"},
      {"(AND (URL \"qnp://h/a.crd\"))", "null"},
      {"(OR (URL \"qnp://h/a.crd\") (URL \"qnp://h/b.crd\"))",
       "((\"qnp://h/a.crd\" \"qnp://h/a.crd\") (\"qnp://h/b.crd\" \"qnp://h/b.crd\"))"},
      {"(qualifier \"ns\" 0 \"property\" () \"x\")", "null"},
  };
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    for (const row& r : rows) {
      const float rect[4] = {0, 0, 1, 1};
      qn_sexp* lump = virtual_lump(rect, 0, read(r.form), 1);
      EXPECT_EQ(lump == nullptr ? std::string("null") : print(lump), r.want) << r.form;
    }
  }));
}

TEST(QueryRegulation, HostsCompletedWithTheLocalDomain) {
  radar_test::start();
  set_radar_local_domain("corp.example");
  ASSERT_TRUE(in_task([&] {
    // The domain is added only as far as it is lacking: "meta" gains ".corp.example", "meta.corp"
    // already ends in the domain's first part and gains ".example", and a host with a foreign
    // ending stays as it is.
    const char* const cases[][2] = {
        {"qnp://meta/a.crd", "qnp://meta.corp.example/a.crd"},
        {"qnp://meta.corp/a.crd", "qnp://meta.corp.example/a.crd"},
        {"qnp://meta.other.org/a.crd", "qnp://meta.other.org/a.crd"},
    };
    for (const auto& c : cases) {
      l_char* out = radar_url_regulation(LStr(c[0]));
      EXPECT_EQ(utf8(out), c[1]) << c[0];
      // The returned string belongs to the caller.
      d_f_ree(out);
    }
    // The rewriting goes down through AND and NOT. A URL term keeps its attributes but only its
    // first string, while the qualifier and the stray 5 pass through unchanged.
    EXPECT_EQ(print(radar_query_regulation(read(
                  "(AND ([URL cond=\"part\"] \"qnp://meta/a.crd\" \"dropped\") (NOT (URL \"qnp://m2/b\")) (qualifier "
                  "\"ns\" 0 \"property\" () \"x\") 5)"))),
              "(AND ([URL cond=\"part\"] \"qnp://meta.corp.example/a.crd\") (NOT (URL \"qnp://m2.corp.example/b\")) "
              "(qualifier \"ns\" 0 \"property\" () \"x\") 5)");
    // A malformed term is handed back as it was; reporting it is left to the filter, which answers
    // -1 for a URL term with a number.
    EXPECT_EQ(print(radar_query_regulation(read("(URL 4)"))), "(URL 4)");
    EXPECT_EQ(print(radar_query_regulation(read("7"))), "7");
  }));
  // Without a domain nothing changes.
  set_radar_local_domain("");
  ASSERT_TRUE(in_task([&] {
    l_char* out = radar_url_regulation(LStr("qnp://meta/a.crd"));
    EXPECT_EQ(utf8(out), "qnp://meta/a.crd");
    d_f_ree(out);
  }));
  set_radar_local_domain(nullptr);
}
