// The document table as the HTMLdb builtins fill it: order, replacement,
// the turn-over on registration and Delete, the update modes, and the two
// text builtins.
#include "builtins/httpd/registrars.h"
#include "host/httpd/doc_table.h"
#include "host/httpd/page_change.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using interp_test::eval_text_value;
using interp_test::printed;

std::vector<std::string> g_opened;
void record(const std::string& address) { g_opened.push_back(address); }

// The table's patterns, first entry first.
std::string patterns() {
  std::string out;
  for (qn_sexp* cell = html_table(); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    if (!out.empty()) out += ' ';
    out += get_url_string(as_pair(cell)->car);
  }
  return out;
}

std::string run(const std::string& text) {
  std::string out;
  EXPECT_TRUE(interp_test::in_task([&] { out = printed(eval_text_value(Env1, text)); }));
  return out;
}

class HtmlDb : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interp_test::in_task([] {
      init_html_db();
      reset_page_change();
    }));
    g_opened.clear();
    set_browser_launcher(&record);
  }
  void TearDown() override { set_browser_launcher(nullptr); }
};

TEST_F(HtmlDb, PatternsMatchAsTheTableSays) {
  struct match_case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const match_case cases[] = {
      {"/a/**", "/a/b", true},           {"/a/**", "/a/b/c", true},     {"/a/**", "/a", false},
      {"/a/page*", "/a/page2", true},    {"/a/page*", "/a/page", false}, {"/a/page*", "/a/page?x=1", true},
      {"/a/page", "/a/page?x=1", false}, {"/v/**/i.html", "/v/x/y/i.html", true},
      {"/v/**/i.html", "/v/i.html", false}, {"/", "/", true},          {"/d/", "/d/", true},
      {"/d/", "/d", false},
  };
  ASSERT_TRUE(interp_test::in_task([&] {
    for (const match_case& c : cases) {
      qn_sexp* table = cons(make_entry(c.pattern, doc_type::html, nullptr), nullptr);
      EXPECT_EQ(get_element(c.path, table) != nullptr, c.matches) << c.pattern << " " << c.path;
    }
  }));
}

TEST_F(HtmlDb, RegistrationReplacesAnEqualPatternAndTurnsTheRestOver) {
  run("(HTMLdb ([HTML url=\"/x/*\"] (P \"one\")) ([HTML url=\"/z\"] (P \"z\")))");
  ASSERT_TRUE(interp_test::in_task([] { EXPECT_EQ(patterns(), "/z /x/*"); }));
  // /x/y is matched by /x/*, which is not equal to it: the older entries
  // stand turned over.
  run("(HTMLdb ([HTML url=\"/x/y\"] (P \"two\")))");
  ASSERT_TRUE(interp_test::in_task([] { EXPECT_EQ(patterns(), "/x/y /x/* /z"); }));
  // An equal pattern replaces its entry; the new one is found first.
  run("(HTMLdb ([HTML url=\"/x/*\"] (P \"three\")))");
  ASSERT_TRUE(interp_test::in_task([] {
    EXPECT_EQ(patterns(), "/x/* /z /x/y");
    EXPECT_EQ(printed(get_document(get_element("/x/q", html_table()))), "(HTML (P \"three\"))");
  }));
  std::string left = run("(HTMLdb ([Delete url=\"/z\"]))");
  ASSERT_TRUE(interp_test::in_task([] { EXPECT_EQ(patterns(), "/x/y /x/*"); }));
  EXPECT_NE(left.find("\"x\" \"y\""), std::string::npos) << left;
}

TEST_F(HtmlDb, EvalOnKeepsTheValueAndRawKeepsTheForm) {
  run("(HTMLdb ([HTML url=\"/e\" eval=\"on\"] (+ \"a\" \"b\")) ([Raw url=\"/r\"] (+ \"c\" \"d\")))");
  ASSERT_TRUE(interp_test::in_task([] {
    EXPECT_EQ(printed(get_document(get_element("/e", html_table()))), "^\"ab\"");
    EXPECT_EQ(check_element_type(get_element("/r", html_table())), doc_type::raw);
    EXPECT_EQ(printed(get_document(get_element("/r", html_table()))), "(+ \"c\" \"d\")");
  }));
}

TEST_F(HtmlDb, UpdateModes) {
  // force on a "**" pattern, and an unknown mode, are refused; the entry
  // stays registered.
  EXPECT_NE(run("(HTMLdb ([HTML url=\"/f/**\" update=\"force\"] (P)))").find("invalid option"), std::string::npos);
  EXPECT_NE(run("(HTMLdb ([HTML url=\"/g\" update=\"sometimes\"] (P)))").find("invalid option"), std::string::npos);
  ASSERT_TRUE(interp_test::in_task([] { EXPECT_EQ(patterns(), "/g /f/**"); }));
  // regist only registers.
  run("(HTMLdb ([HTML url=\"/h\" update=\"regist\"] (P)))");
  EXPECT_TRUE(g_opened.empty());
  // force brings the page up (no page polls: the browser is opened).
  run("(HTMLdb ([HTML url=\"/k\" update=\"force\"] (P)))");
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_NE(g_opened[0].find("/k"), std::string::npos);
  // immidiate only when the browser shows that page.
  run("(HTMLdb ([Option url=\"/h\" update=\"immidiate\"]))");
  EXPECT_EQ(g_opened.size(), 1u);
  ASSERT_TRUE(interp_test::in_task([] { answer_poll(std::string("0"), std::string("/h"), 0); }));
  run("(HTMLdb ([Option url=\"/h\" update=\"immidiate\"]))");
  ASSERT_TRUE(interp_test::in_task([] {
    EXPECT_EQ(page_change_snapshot().change_page.value_or("").find("/h") != std::string::npos, true);
  }));
}

TEST_F(HtmlDb, MissingUrlIsAnError) {
  for (const char* text : {"(HTMLdb (HTML (P)))", "(HTMLdb (Raw 1))", "(HTMLdb (Delete))"})
    EXPECT_NE(run(text).find("url attribute is required"), std::string::npos) << text;
}

TEST_F(HtmlDb, QueryEncodingAndCharSet) {
  EXPECT_EQ(run("(HTMLdb (GetHTMLQuery \"a b/1\"))"), "^\"a%20b%2F1\"");
  // あ in the standard code set, Shift-JIS.
  EXPECT_EQ(run("(HTMLdb (GetHTMLQuery \"\xe3\x81\x82\"))"), "^\"%82%A0\"");
  EXPECT_NE(run("(HTMLdb (GetHTMLQuery 5))").find("type missmatch"), std::string::npos);
  EXPECT_EQ(run("(HTMLdb (GetHTMLCharSet))"), "^\"SHIFT_JIS\"");
}

}  // namespace
