// WritingStyle forms against the style registry's lists.
#include "builtins/style/registrars.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/style/style.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using eval_test::LStr;

// Evaluates WritingStyle forms and then reads the style registry through get_ws to see what they
// left there. This function is passed to each evaluation to set up the form in its environment.
// Styles outlive the evaluation that defined them, so later forms and checks in a test build on
// earlier ones.
void setup(qnisp_env* env) { init_WritingStyle(env); }

// The font names of one list, "name/method" each.
std::vector<std::string> names(const char* style, int language) {
  std::vector<std::string> out;
  lc_writing_style* ws = get_ws(LStr(style));
  // A missing style gives a marker entry, so it cannot pass for a style whose list is empty.
  if (ws == nullptr) return {"no style"};
  // A list ends at the entry whose name is null, and a null list counts as empty.
  for (font_pri_name* f = ws->lists[language]; f != nullptr && f->name != nullptr; ++f)
    out.push_back(std::string(n_string(std_cm, f->name)) + "/" + std::to_string(f->method));
  return out;
}

using Names = std::vector<std::string>;

TEST(WritingStyle, FontListsByLocale) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    EXPECT_EQ(eval_test::run("([WritingStyle stylename=\"two\"] ([Font fontname=\"a\"]) ([Font fontname=\"b\" method=\"small\"]))",
                             setup),
              "()");
    // A font without a method gets 0, and "small" is 2; the next form shows "nearly" as 1 and
    // "large" as 3.
    EXPECT_EQ(names("two", WS_DEFAULT), (Names{"a/0", "b/2"}));
    // With no Locale form in the body, only the default list is filled.
    for (int language : {WS_JA, WS_TW, WS_CN, WS_KR}) EXPECT_EQ(names("two", language), Names{});

    EXPECT_EQ(eval_test::run("([WritingStyle stylename=\"loc\"] ([Font fontname=\"common\"])"
                             " ([Locale locale=\"ja\"] ([Font fontname=\"mincho\" method=\"nearly\"]))"
                             " ([Font fontname=\"after\" method=\"large\"]))",
                             setup),
              "()");
    // One Locale form changes where the fonts go: the default list stays empty, and fonts outside
    // the Locale are added to all four language lists. Body order is kept, so in the Japanese list
    // "mincho" stands between "common" and "after".
    EXPECT_EQ(names("loc", WS_DEFAULT), Names{});
    EXPECT_EQ(names("loc", WS_JA), (Names{"common/0", "mincho/1", "after/3"}));
    for (int language : {WS_TW, WS_CN, WS_KR}) EXPECT_EQ(names("loc", language), (Names{"common/0", "after/3"}));
  }));
}

TEST(WritingStyle, NumbersAndErrors) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    EXPECT_EQ(eval_test::run("([WritingStyle stylename=\"num\"] ([Font fontname=\"n\" lcz0=\"0x1F\" mask0=\"010\"]))", setup),
              "()");
    lc_writing_style* ws = get_ws(LStr("num"));
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->lists[WS_DEFAULT][0].lcz0, 0x1Fu);
    // The text is read with C prefixes: "010" is octal and gives 8, as "0x1F" gives 31 above.
    EXPECT_EQ(ws->lists[WS_DEFAULT][0].mask0, 8);
    // The form sets neither lcz1 nor mask1, so these are the values a font gets by default.
    EXPECT_EQ(ws->lists[WS_DEFAULT][0].lcz1, 0xDFFFFFFFu);
    EXPECT_EQ(ws->lists[WS_DEFAULT][0].mask1, -1);

    // The last two rows need "num" from the form above: giving an existing style a body again is
    // an error, and so is linking it to a parent that does not exist.
    const std::vector<eval_test::Case> rows = {
        {"(WritingStyle ([Font fontname=\"x\"]))", "%E(L1 \"WritingStyle\" 0x80040503 \"stylename is required\")"},
        {"([WritingStyle stylename=\"e1\"] ([Font method=\"just\"]))",
         "%E(L1 \"WritingStyle:Font\" 0x80040503 \"fontname is required\")"},
        {"([WritingStyle stylename=\"e2\"] ([Font fontname=\"x\" method=\"huge\"]))",
         "%E(L1 \"WritingStyle:Font\" 0x80040503 \"method value\")"},
        {"([WritingStyle stylename=\"e3\"] (Locale ([Font fontname=\"x\"])))",
         "%E(L1 \"WritingStyle:Locale\" 0x80040503 \"locale is required\")"},
        {"([WritingStyle stylename=\"e4\"] (Bold))", "%E(L1 \"WritingStyle:loop 2\" 0x80030806 (Bold))"},
        {"([WritingStyle stylename=\"num\"] ([Font fontname=\"again\"]))",
         "%E(L1 \"WritingStyle\" 0x80040503 \"invalid stylename argment (Font)\")"},
        {"([WritingStyle stylename=\"num\" childof=\"nobody\"])",
         "%E(L1 \"WritingStyle\" 0x80040503 \"invalid stylename (parentof/childof)\")"},
    };
    eval_test::run_table(rows, setup);
    // A body with an error leaves the registry without the style.
    EXPECT_EQ(get_ws(LStr("e2")), nullptr);
  }));
}

TEST(WritingStyle, LinksWithoutBody) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    // The third form names an existing style but has no body, so it adds a link instead of failing
    // as a second definition.
    EXPECT_EQ(eval_test::run("([WritingStyle stylename=\"parent\"] ([Font fontname=\"p\"]))"
                             " ([WritingStyle stylename=\"child\"] ([Font fontname=\"c\"]))"
                             " ([WritingStyle stylename=\"child\" childof=\"parent\"])",
                             setup),
              "()\n()\n()");
    lc_writing_style* parent = get_ws(LStr("parent"));
    lc_writing_style* child = get_ws(LStr("child"));
    ASSERT_NE(parent, nullptr);
    bool linked = false;
    // The link is kept on the parent's side, and its entry must point to the same record that
    // get_ws returns for "child".
    for (ws_child* c = parent->children; c != nullptr; c = c->next) linked = linked || c->style == child;
    EXPECT_TRUE(linked);
    EXPECT_EQ(names("child", WS_DEFAULT), Names{"c/0"}) << "an existing style's fonts stay";
  }));
}

}  // namespace
