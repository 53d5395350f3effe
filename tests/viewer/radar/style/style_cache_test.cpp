// The style cache: searches that wait or not, a URL without a scheme,
// failed fetches, eviction past the limit and its doubling, styles and
// schemes defined by QN with their errors, and formatting a form with the
// catalogue's card and on-map styles.
#include "tests/viewer/frame/frame_test_support.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace frame_test;

namespace {

qn_sexp* forms_of(const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(input, "test", "test");
  std::vector<qn_sexp*> pending{forms};
  while (!pending.empty()) {
    qn_sexp* cell = pending.back();
    pending.pop_back();
    for (; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr)
      if (get_type(as_pair(cell)->car) == SEXP_PAIR) pending.push_back(as_pair(cell)->car);
  }
  return forms;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the test fetch answers, by request path: QN text, "!error", or
// "!number" (a reply of the wrong type). Each fetch is counted.
std::map<std::string, std::string>& answers() {
  static std::map<std::string, std::string> a;
  return a;
}
std::map<std::string, int>& fetches() {
  static std::map<std::string, int> f;
  return f;
}

std::string path_of(const url_t* url) {
  l_char* p = get_url_filepath(url);
  std::string out;
  for (l_char* c = p; c != nullptr && *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

qn_sexp* test_fetch(const url_t* url) {
  const std::string path = path_of(url);
  ++fetches()[path];
  const auto found = answers().find(path);
  if (found == answers().end() || found->second == "!error")
    return error_at(nullptr, kErrInvalidParameter, "Get", List(n_get_string("no such file"), kListEnd));
  if (found->second == "!number") return get_integer(5, nullptr);
  return forms_of(found->second);
}

const l_char* L(const std::string& text) { return LIT(text.c_str()); }

std::string printed(qn_sexp* v) { return style_printed(v); }

class StyleCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start();
    set_style_fetcher(&test_fetch);
    ASSERT_TRUE(in_task([] { init_style(); }));
    settle();
  }
};

TEST_F(StyleCache, NoWaitStartsTheFetchWaitingGivesTheDefinitions) {
  answers()["/s/a.qn"] = "(Define greeting \"hello\")";
  ASSERT_TRUE(in_task([] {
    // Not cached: null at once, and the loader is woken.
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/a.qn"), kStyleQnText, false), nullptr);
    style_entry* e = search_style_file(L("qnp://127.0.0.1:1/s/a.qn"), kStyleQnText, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, kStyleFetched);
    EXPECT_EQ(e->kind, kStyleQnEnv);
    ASSERT_EQ(get_type(e->value), SEXP_ENV);
    qn_sexp* greeting = eval(as_env_value(e->value)->env, n_get_symbol("greeting"));
    EXPECT_EQ(printed(greeting), "^\"hello\"");  // an atom at top level
    release_style_file(e);
    // Fetched once, however often it is asked for.
    style_entry* cached = search_style_file(L("qnp://127.0.0.1:1/s/a.qn"), kStyleQnText, false);
    EXPECT_EQ(cached, e);
    release_style_file(cached);
  }));
  settle();
  EXPECT_EQ(fetches()["/s/a.qn"], 1);
}

TEST_F(StyleCache, FailuresGiveNullAndKeepTheErrorAsTheValue) {
  answers()["/s/bad.qn"] = "!error";
  answers()["/s/odd.qn"] = "!number";
  ASSERT_TRUE(in_task([] {
    // No scheme: failed at once; a waiting task is woken and gets null.
    EXPECT_EQ(search_style_file(L("/s/noscheme.qn"), kStyleQnText, true), nullptr);
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/bad.qn"), kStyleQnText, true), nullptr);
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/odd.qn"), kStyleQnText, true), nullptr);
    // A failed style stays failed: asking again fetches nothing.
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/bad.qn"), kStyleQnText, true), nullptr);
  }));
  settle();
  EXPECT_EQ(fetches().count("/s/noscheme.qn"), 0u);
  EXPECT_EQ(fetches()["/s/bad.qn"], 1);
}

TEST_F(StyleCache, AFailedFetchIsNotEvaluatedAndRecordsTheError) {
  answers()["/s/e.qn"] = "!error";
  answers()["/s/odd.qn"] = "!number";
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/e.qn"), kStyleQnText, true), nullptr);
    EXPECT_EQ(search_style_file(L("qnp://127.0.0.1:1/s/odd.qn"), kStyleQnText, true), nullptr);
    // The entry is there, failed, with the server's error and its kind
    // unchanged (never turned into definitions).
    style_entry* e = peek_style_file(L("qnp://127.0.0.1:1/s/e.qn"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, kStyleFailed);
    EXPECT_EQ(e->kind, kStyleQnText);
    ASSERT_EQ(get_type(e->value), SEXP_ERROR);
    EXPECT_NE(printed(e->value).find("no such file"), std::string::npos) << printed(e->value);
    // A reply of the wrong type is kept too, unevaluated.
    style_entry* odd = peek_style_file(L("qnp://127.0.0.1:1/s/odd.qn"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->state, kStyleFailed);
    EXPECT_EQ(get_type(odd->value), SEXP_INTEGER);
  }));
  settle();
}

TEST_F(StyleCache, EvictionPastTheLimitAndDoublingWhenNothingCanGo) {
  ASSERT_TRUE(in_task([] {
    const int limit = max_style_tree_size;
    auto url = [](int i) { return "qnp://127.0.0.1:1/e/" + std::to_string(i) + ".qn"; };
    auto ask = [&](int i) {
      answers()["/e/" + std::to_string(i) + ".qn"] = "(Define n " + std::to_string(i) + ")";
      style_entry* e = search_style_file(L(url(i)), kStyleQnText, true);
      sleep_sec(1);  // the loader evicts once nothing waits
      return e;
    };
    // As many fresh entries as the limit: whatever older ones there were
    // are the least recently used and go first.
    for (int i = 0; i < limit; ++i) release_style_file(ask(i));
    EXPECT_EQ(style_tree_size, limit);
    // Hold the oldest; one more entry evicts the next oldest.
    style_entry* held0 = search_style_file(L(url(0)), kStyleQnText, false);
    ASSERT_NE(held0, nullptr);
    release_style_file(ask(limit));
    EXPECT_EQ(style_tree_size, limit);
    EXPECT_EQ(max_style_tree_size, limit);
    style_entry* still = search_style_file(L(url(0)), kStyleQnText, false);
    EXPECT_EQ(still, held0);
    release_style_file(still);
    const int fetched = fetches()["/e/1.qn"];
    EXPECT_EQ(search_style_file(L(url(1)), kStyleQnText, false), nullptr);  // gone: asked again
    style_entry* again = search_style_file(L(url(1)), kStyleQnText, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(fetches()["/e/1.qn"], fetched + 1);
    release_style_file(again);
    // Hold every entry there is, then make one more: nothing can go and
    // the limit doubles.
    std::vector<style_entry*> held{held0};
    for (int i = 1; i <= limit; ++i) {
      style_entry* e = search_style_file(L(url(i)), kStyleQnText, true);
      if (e != nullptr) held.push_back(e);
    }
    style_entry* last = ask(10 * limit);
    ASSERT_NE(last, nullptr);
    held.push_back(last);
    EXPECT_GE(style_tree_size, limit + 1);
    EXPECT_EQ(max_style_tree_size, 2 * limit);
    for (style_entry* e : held) release_style_file(e);
  }));
  settle();
}

TEST_F(StyleCache, DefinedStylesAreNeverEvictedAndRedefiningKeepsOneEntry) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    const int before = style_tree_count();
    EXPECT_EQ(eval(env, as_pair(forms_of("([qv-set-default-style name=\"local\"] (Define v 1))"))->car), nullptr);
    EXPECT_EQ(eval(env, as_pair(forms_of("([qv-set-default-style name=\"local\"] (Define v 2))"))->car), nullptr);
    EXPECT_EQ(style_tree_count(), before + 1);
    style_entry* e = search_style_file(L("local"), kStyleQnText, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, kStyleDefined);
    EXPECT_EQ(printed(eval(as_env_value(e->value)->env, n_get_symbol("v"))), "2");
    release_style_file(e);
    // XSL is kept as data, unevaluated.
    eval(env, as_pair(forms_of("([qv-set-default-style name=\"x\" type=\"text/xsl\"] (no-such-call 1))"))->car);
    style_entry* x = search_style_file(L("x"), kStyleXslText, false);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind, kStyleXslText);
    EXPECT_EQ(printed(x->value), "((no-such-call 1))");
    release_style_file(x);
    // Many searches later the defined styles are still there.
    for (int i = 0; i < 3 * max_style_tree_size; ++i) {
      const std::string path = "/d/" + std::to_string(i) + ".qn";
      answers()[path] = "(Define n 1)";
      release_style_file(search_style_file(L("qnp://127.0.0.1:1" + path), kStyleQnText, true));
    }
    sleep_sec(1);
    EXPECT_NE(search_style_file(L("local"), kStyleQnText, false), nullptr);
  }));
  settle();
}

TEST_F(StyleCache, BuiltinErrorsInTheirOrder) {
  struct Case {
    const char* form;
    std::uint32_t code;
    const char* detail;
  } cases[] = {
      {"([qv-set-default-scheme scheme=\"s\" card=\"c\" onmap=\"o\" card.type=\"text/html\"])", kErrTypeMismatch,
       "(\"attribute\" \"card.type\" \"type missmatch\")"},
      // The first bad type in attribute order, before any missing one.
      {"([qv-set-default-scheme onmap.type=\"x\" card.type=\"y\"])", kErrTypeMismatch,
       "(\"attribute\" \"onmap.type\" \"type missmatch\")"},
      {"([qv-set-default-scheme card=\"c\" onmap=\"o\"])", kErrInvalidParameter, "(\"attribute\" \"scheme\" \"is required\")"},
      {"([qv-set-default-scheme onmap=\"o\"])", kErrInvalidParameter, "(\"attribute\" \"scheme\" \"is required\")"},
      {"([qv-set-default-scheme scheme=\"s\" onmap=\"o\"])", kErrInvalidParameter, "(\"attribute\" \"card\" \"is required\")"},
      {"([qv-set-default-scheme scheme=\"s\"])", kErrInvalidParameter, "(\"attribute\" \"card\" \"is required\")"},
      {"([qv-set-default-scheme scheme=\"s\" card=\"c\"])", kErrInvalidParameter, "(\"attribute\" \"onmap\" \"is required\")"},
      {"(qv-set-default-style 1)", kErrInvalidParameter, "(\"attribute\" \"name\" \"is required\")"},
      {"([qv-set-default-style name=\"n\" type=\"text/html\"] 1)", kErrTypeMismatch,
       "(\"attribute\" \"type\" \"type missmatch\")"},
  };
  ASSERT_TRUE(in_task([&] {
    qnisp_env* env = new_env(Env1);
    for (const Case& c : cases) {
      qn_sexp* v = eval(env, as_pair(forms_of(c.form))->car);
      ASSERT_EQ(get_type(v), SEXP_ERROR) << c.form;
      EXPECT_EQ(as_error(v)->code, c.code) << c.form;
      EXPECT_EQ(printed(as_error(v)->detail), c.detail) << c.form;
    }
    // A good one goes into the default list with its types.
    eval(env, as_pair(forms_of("([qv-set-default-scheme scheme=\"t\" card=\"qnp://h/c.qn\" onmap=\"qnp://h/o.xsl\""
                               " onmap.type=\"text/xsl\"])"))->car);
    scheme_copy s;
    ASSERT_TRUE(search_scheme(default_scheme, L("t"), &s));
    EXPECT_EQ(s.card_type, 1);
    EXPECT_EQ(s.onmap_type, 3);
    EXPECT_EQ(s.card_url, "qnp://h/c.qn");
  }));
  settle();
}

// The catalogue's styles: the card lists the fields, the label is the
// name and the on-map resolution comes out in dot/m.
TEST_F(StyleCache, TheCataloguesStylesFormatACityAndAnUnscheme) {
  answers()["/styles/card.qn"] = file_text(std::string(DEFAULT_CATALOGUE) + "/styles/card.qn");
  answers()["/styles/onmap.qn"] = file_text(std::string(DEFAULT_CATALOGUE) + "/styles/onmap.qn");
  ASSERT_TRUE(in_task([] {
    GcScope scope("styles");
    insert_scheme_locked(&default_scheme, L("null"), 1, 1, L("qnp://127.0.0.1:1/styles/card.qn"),
                         L("qnp://127.0.0.1:1/styles/onmap.qn"));
    qn_sexp* form = as_pair(forms_of("([information scheme=\"null\" name=\"Asia/Tokyo\"] ([zone data=\"Asia/Tokyo\"])"
                                     " ([countries data=\"JP\"]))"))->car;
    qn_sexp* card = get_card_info(nullptr, form);
    EXPECT_EQ(printed(card),
              "(([FONT COLOR=\"#003399\"] \"Asia/Tokyo\") (BR) \"zone\" \": \" \"Asia/Tokyo\" (BR) \"countries\" \": \" \"JP\""
              " (BR))");
    float resolution = -1;
    qn_sexp* label = get_onmap_info(nullptr, form, &resolution);
    EXPECT_EQ(printed(label), "(\"Tokyo\")");
    EXPECT_FLOAT_EQ(resolution, 0.00001f);
    // No scheme attribute: the scheme "xml", which nothing names; the form
    // comes back as it was.
    qn_sexp* plain = as_pair(forms_of("([information name=\"x\"])"))->car;
    EXPECT_EQ(get_card_info(nullptr, plain), plain);
  }));
  settle();
}

// A style that loops is stopped by the evaluation budget and reaches no
// file builtin.
TEST_F(StyleCache, AStyleRunsInTheDataEnvironmentWithinItsBudget) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* env = get_qn_env(forms_of("(Define spin () (Arguments n) (spin n))\n(Define f (FileExist \"/etc/passwd\"))"));
    ASSERT_EQ(get_type(env), SEXP_ENV);
    qn_sexp* f = eval(as_env_value(env)->env, n_get_symbol("f"));
    EXPECT_EQ(get_type(f), SEXP_ERROR) << printed(f);
    float resolution = 1;
    qn_sexp* r = format_in_style(env, "", "", as_pair(forms_of("(spin 1)"))->car, &resolution);
    EXPECT_EQ(get_type(r), SEXP_ERROR);
    EXPECT_EQ(resolution, 0.0f);
  }));
  settle();
}

}  // namespace
