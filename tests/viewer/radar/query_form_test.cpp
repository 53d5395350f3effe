// The query form both ways: periods, qualifiers, URL forms, OR chains,
// the attributes written in each mode, and what reads back.
#include "tests/viewer/radar/radar_test_support.h"

#include "lang/values/env.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::print;
using radar_test::read;
using radar_test::utf8;

namespace {

// Checks how query threads are read from expressions and written back. Test texts pass through
// with_ns, which fills in the namespace, then through read and sexp_to_q_thread, which gives a
// thread, a chain linked by next, or null. In the other direction q_thread_to_sexp_1 writes one
// thread and q_thread_to_sexp a chain, with a mode that decides which attributes appear. The
// fixture sets a fixed namespace around its tests, while the last test does without it to see the
// namespace taken from the settings.
const char* const kNs = "qnp://meta.test:8080/qz_metadata";

struct NamespaceFixture : ::testing::Test {
  void SetUp() override {
    radar_test::start();
    set_qz_namespace(LStr(kNs));
  }
  // Without this the fixed namespace would stay in force and the settings test below would not see
  // its default.
  void TearDown() override { set_qz_namespace(nullptr); }
};

std::string with_ns(std::string text) {
  // The search starts from the beginning after each replacement and ends only because kNs itself
  // has no capital NS in it. A test text must not contain these two letters anywhere else, such as
  // in a title.
  for (std::size_t at; (at = text.find("NS")) != std::string::npos;) text.replace(at, 2, std::string("\"") + kNs + "\"");
  return text;
}

struct time_parts {
  int year, month, day;  // -1 unset
};

void expect_time(const qz_time& t, time_parts want, const std::string& where) {
  // A negative year means the whole time is unset, so month and day of the expected value are not
  // looked at.
  if (want.year < 0) {
    EXPECT_EQ(valid_qz_time(&t), -1) << where;
    return;
  }
  EXPECT_EQ(t.year, static_cast<float>(want.year)) << where;
  EXPECT_EQ(want.month < 0 ? kQzTimeUnset : want.month, t.month) << where;
  EXPECT_EQ(want.day < 0 ? kQzTimeUnset : want.day, t.day) << where;
  // The dates in the rows carry no time of day, so the hour must stay unset.
  EXPECT_EQ(t.hour, kQzTimeUnset) << where;
}

}  // namespace

using QueryForm = NamespaceFixture;

TEST_F(QueryForm, PeriodTexts) {
  struct row {
    const char* period;
    time_parts start, end;
  };
  // Text before the slash is the start and text after it the end; a date with no slash, such as
  // 2019, is a start. Text that is no date leaves its side unset but does not fail the form.
  const row rows[] = {
      {"2020-05 /", {2020, 5, -1}, {-1, -1, -1}},
      {"/ 2021", {-1, -1, -1}, {2021, -1, -1}},
      {"2019", {2019, -1, -1}, {-1, -1, -1}},
      {" \t2001-02-03 / 2004-05-06", {2001, 2, 3}, {2004, 5, 6}},
      {"1999 /   \n", {1999, -1, -1}, {-1, -1, -1}},
      {"no date / x", {-1, -1, -1}, {-1, -1, -1}},
  };
  ASSERT_TRUE(in_task([&] {
    for (const row& r : rows) {
      const std::string text = with_ns("(qualifier NS 0 \"content.period\" \"W3C-DTF\" \"" + std::string(r.period) + "\")");
      query_thread* t = sexp_to_q_thread(read(text));
      ASSERT_NE(t, nullptr) << r.period;
      expect_time(t->start, r.start, std::string(r.period) + " start");
      expect_time(t->end, r.end, std::string(r.period) + " end");
      EXPECT_EQ(t->flags, kQueryActive);
      // The mask says whether "active" was written. A bare qualifier has no such attribute, so the
      // thread is active by default with mask 0.
      EXPECT_EQ(t->mask, 0u);
      free_query_thread(t);
    }
  }));
}

// One bad member fails a whole AND, unlike OR, which drops it. The first row differs from a good
// qualifier only in its 1, where other tests pass 0 or ().
TEST_F(QueryForm, FormsThatFail) {
  const char* const rows[] = {
      "(qualifier NS 1 \"property\" () \"p\")",
      "(qualifier \"qnp://other:8080/qz_metadata\" 0 \"property\" () \"p\")",
      "(qualifier NS 0 \"colour\" () \"p\")",
      "(qualifier NS 0 \"property\" () 12)",
      "(qualifier NS 0 \"content.period\" \"W3C-DTF\" 2020)",
      "(qualifier NS)",
      "(URL 12)",
      "(URL)",
      "(SELECT \"x\")",
      "(\"URL\" \"x\")",
      "([query active=\"on\"] (URL 5))",
      "(AND (URL \"a\") (URL 3))",
      "([query active=\"on\"] ())",
      "12",
  };
  ASSERT_TRUE(in_task([&] {
    for (const char* text : rows) EXPECT_EQ(sexp_to_q_thread(read(with_ns(text))), nullptr) << text;
  }));
}

TEST_F(QueryForm, OrKeepsTheGoodElements) {
  ASSERT_TRUE(in_task([&] {
    query_thread* chain = sexp_to_q_thread(read(with_ns(
        "(OR ([query title=\"first\"] (URL \"qnp://h/a.crd\")) (PICK \"x\") ([query active=\"off\"] (qualifier NS 0 "
        "\"property\" () \"roads\")))")));
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    // Of the three elements the PICK one is dropped and the two around it are joined, in their
    // order.
    EXPECT_EQ(chain->next->next, nullptr);
    EXPECT_EQ(utf8(chain->title->c_str()), "first");
    EXPECT_EQ(utf8(chain->url->c_str()), "qnp://h/a.crd");
    EXPECT_EQ(chain->flags, kQueryActive);
    EXPECT_EQ(chain->mask, 0u);
    EXPECT_EQ(utf8(chain->next->property->c_str()), "roads");
    EXPECT_EQ(chain->next->flags, 0u);
    // This element says "off" itself, so the flag is clear but the mask is set; the first element
    // left it out and has mask 0.
    EXPECT_EQ(chain->next->mask, kQueryActive);
    free_query_thread(chain);
    // With no good element left the result is null, not an empty chain.
    EXPECT_EQ(sexp_to_q_thread(read("(OR (PICK 1) (URL 2))")), nullptr);
  }));
}

TEST_F(QueryForm, WrittenFormsByMode) {
  ASSERT_TRUE(in_task([&] {
    query_thread t;
    t.id = 42;
    t.flags = kQueryActive;
    t.title = LStr("Roads").c_str();
    t.property = LStr("road").c_str();
    w3c_dtf_to_qz_time(&t.start, "2020-05");
    // Mode 0 writes the bare body without a query element, so title and id are missing. Two
    // qualifiers need an AND around them, and the unset parts of the date become stars.
    EXPECT_EQ(print(q_thread_to_sexp_1(&t, 0)),
              with_ns("(AND ([qualifier cond=\"boundary\"] NS 0 \"content.period\" \"W3C-DTF\" "
                      "\"2020-5-*.*.*:*:* /\") ([qualifier cond=\"part\"] NS 0 \"property\" () \"road\"))"));
    const std::string mode2 = print(q_thread_to_sexp_1(&t, 2));
    // The text is cut at the first closing bracket, which ends the attributes of the query
    // element; the qualifiers in the body have brackets of their own.
    EXPECT_EQ(mode2.substr(0, mode2.find(']') + 1), "([query qtype=\"property\" title=\"Roads\" id=\"42\" active=\"on\"]");
    const std::string mode1 = print(q_thread_to_sexp_1(&t, 1));
    EXPECT_EQ(mode1.substr(0, mode1.find(']') + 1), "([query qtype=\"property\" title=\"Roads\" active=\"on\"]");
    // A URL thread is written without its property and period.
    t.url = LStr("qnp://h/x.vct").c_str();
    t.flags = 0;
    // With the title gone its attribute is left out, whereas "active" is still written, as "off".
    t.title.reset();
    EXPECT_EQ(print(q_thread_to_sexp_1(&t, 1)), "([query qtype=\"URL\" active=\"off\"] (URL \"qnp://h/x.vct\"))");
    // Only an end.
    query_thread e;
    w3c_dtf_to_qz_time(&e.end, "2021");
    // A single qualifier stands without AND, and the leading slash marks the date as an end.
    EXPECT_EQ(print(q_thread_to_sexp_1(&e, 0)),
              with_ns("([qualifier cond=\"boundary\"] NS 0 \"content.period\" \"W3C-DTF\" \"/ 2021-*-*.*.*:*:*\")"));
    // Nothing to say: an empty body, which does not read back.
    query_thread empty;
    EXPECT_EQ(q_thread_to_sexp_1(&empty, 0), nullptr);
    EXPECT_EQ(sexp_to_q_thread(q_thread_to_sexp_1(&empty, 1)), nullptr);
    EXPECT_EQ(q_thread_to_sexp(nullptr, 1), nullptr);
  }));
}

TEST_F(QueryForm, RoundTripKeepsContentAndOrder) {
  ASSERT_TRUE(in_task([&] {
    const std::string text = with_ns(
        "(OR ([query id=\"7\" title=\"T\" active=\"off\"] (AND (qualifier NS 0 \"content.period\" \"W3C-DTF\" "
        "\"2001-02-03 / 2004\") (qualifier NS () \"property\" () \"rivers\"))) ([query id=\"9\"] (URL \"qnp://h/a.crd\")))");
    query_thread* chain = sexp_to_q_thread(read(text));
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->id, 7);
    EXPECT_EQ(chain->next->id, 9);
    // Mode 2 is needed here, since the loop below compares ids.
    qn_sexp* written = q_thread_to_sexp(chain, 2);
    query_thread* back = sexp_to_q_thread(written);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->next, nullptr);
    // Only a is tested for the end; the checks above make sure that b has a second element too.
    for (query_thread *a = chain, *b = back; a != nullptr; a = a->next, b = b->next) {
      // This comparison covers the content; id and flags are checked on their own.
      EXPECT_EQ(_cmp_q_thread(a, b), 0);
      EXPECT_EQ(a->id, b->id);
      EXPECT_EQ(a->flags, b->flags);
      // Written elements always carry "active".
      EXPECT_EQ(b->mask, kQueryActive);
    }
    // Mode 1 reads back with id 0.
    query_thread* no_ids = sexp_to_q_thread(q_thread_to_sexp(chain, 1));
    ASSERT_NE(no_ids, nullptr);
    EXPECT_EQ(no_ids->id, 0);
    free_query_thread(no_ids);
    free_query_thread(back);
    free_query_thread(chain);
  }));
}

// QZ_NAMESPACE comes before QZ_METADATA_HOST, which only replaces the host in the default text.
// The steps set the weaker setting first, so each result differs from the one before.
TEST(QueryNamespace, FromTheSettingsOrTheMetadataServerAtPort8080) {
  radar_test::start();
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(utf8(qz_namespace()), "qnp://localhost:8080/qz_metadata");
    ASSERT_TRUE(set_env(Env1, LStr("QZ_METADATA_HOST"), get_string(LStr("meta.corp"))));
    EXPECT_EQ(utf8(qz_namespace()), "qnp://meta.corp:8080/qz_metadata");
    ASSERT_TRUE(set_env(Env1, LStr("QZ_NAMESPACE"), get_string(LStr("qnp://md.example:8080/qz_metadata"))));
    EXPECT_EQ(utf8(qz_namespace()), "qnp://md.example:8080/qz_metadata");
    // A qualifier must name exactly that text.
    query_thread* named = sexp_to_q_thread(read("(qualifier \"qnp://md.example:8080/qz_metadata\" 0 \"property\" () \"p\")"));
    EXPECT_NE(named, nullptr);
    free_query_thread(named);
    // This text was the namespace a moment ago, when only the host was set; now that QZ_NAMESPACE
    // overrides it, a qualifier naming it fails.
    EXPECT_EQ(sexp_to_q_thread(read("(qualifier \"qnp://meta.corp:8080/qz_metadata\" 0 \"property\" () \"p\")")),
              nullptr);
    // Both settings are removed so that they do not reach later tests, and the default must then
    // come back.
    del_env(Env1, LStr("QZ_NAMESPACE"));
    del_env(Env1, LStr("QZ_METADATA_HOST"));
    EXPECT_EQ(utf8(qz_namespace()), "qnp://localhost:8080/qz_metadata");
  }));
}
