// The rule builtins: a language form installs its working copy only when
// it succeeds; rules outside their form, direction lists, derived modules.
#include "tests/text/text_support.h"

#include "tests/lang/eval/qn_eval_support.h"
#include "text/rules/ex_language.h"

#include <gtest/gtest.h>

using namespace text_test;

namespace {

// A null table and an empty one both give an empty string, so comparisons made through this cannot
// tell them apart.
std::u32string text_of(const l_char* t) {
  std::u32string s;
  for (; t != nullptr && *t != 0; ++t) s += static_cast<char32_t>(*t);
  return s;
}

// The rules are looked up again at each call, so a check after a form sees what that form
// installed.
const tr_ja_rules* ja() { return static_cast<const tr_ja_rules*>(ja_render.rules); }
const tr_en_rules* en() { return static_cast<const tr_en_rules*>(en_render.rules); }

void start() {
  in_engine([] { init_ex_language(Env1); });
}

TEST(Rules, TablesAreReplacedOrAddedTo) {
  start();
  in_engine([] {
    // The first rule has no option and so clears whatever was there. The second adds its character
    // after it, giving a comma and then a full stop.
    EXPECT_EQ(eval_test::run("(ja ([line-top-escape-delimiter data=\",\"]) "
                             "([line-top-escape-delimiter data=\".\" option=\"add\"]))"),
              "()");
    EXPECT_EQ(text_of(ja()->line_top), U",.");
    eval_test::run("(ja ([line-top-escape-delimiter data=\"x\"]))");
    EXPECT_EQ(text_of(ja()->line_top), U"x") << "without option=add the table is replaced";
    eval_test::run("(en ([space data=\" \"]) ([delimiter data=\"-\"]))");
    EXPECT_EQ(text_of(en()->space), U" ");
    EXPECT_EQ(text_of(en()->delimiter), U"-");
    // The rules belong to the shared language modules, not to the test, so they are emptied here
    // for the tests that follow.
    eval_test::run("(ja ([line-top-escape-delimiter data=\"\"]))");
    eval_test::run("(en ([space data=\"\"]) ([delimiter data=\"\"]))");
  });
}

TEST(Rules, AFailingFormChangesNothing) {
  start();
  in_engine([] {
    eval_test::run("(ja ([line-top-escape-delimiter data=\"a\"]))");
    // The first rule succeeds and puts "b" in the working copy. The unknown function then fails
    // the form, so the copy is dropped and "a" stays in force.
    const std::string r = eval_test::run("(ja ([line-top-escape-delimiter data=\"b\"]) (NoSuchFunction))");
    EXPECT_NE(r.find("%E("), std::string::npos) << r;
    EXPECT_EQ(text_of(ja()->line_top), U"a");
    const std::string outside = eval_test::run("([line-top-escape-delimiter data=\"c\"])");
    // Outside its form the rule is not even visible by name.
    EXPECT_NE(outside.find("%E("), std::string::npos) << outside;
    EXPECT_EQ(text_of(ja()->line_top), U"a");
    eval_test::run("(ja ([line-top-escape-delimiter data=\"\"]))");
  });
}

// Inside the ja form the bare name evaluates to the builtin itself, which Define keeps as grab.
// The error therefore carries the builtin's own name, not the name it was called by.
TEST(Rules, RuleReachedOutsideItsFormSaysSo) {
  start();
  in_engine([] {
    // The rule builtin taken out of the ja form and called elsewhere.
    eval_test::run_table({
        {"(Define grab (ja line-top-escape-delimiter)) ([grab data=\"z\"])",
         "^grab\n%E(L1 \"line-top-escape-delimiter\" 0x80010507 (\"perhaps you exec outside of ja env.\"))"},
        {"(ja (writing-direction))", "%E(L1 \"writing-direction\" 0x80040503 (\"data attribute is required\"))"},
        {"(ja ([writing-direction data=\"sideways\"]))",
         "%E(L1 \"writing-direction\" 0x80040503 (\"invalid data format\"))"},
    });
  });
}

// Each direction is one bit: vertical/RtoL 1, vertical/LtoR 2, horizontal/LtoR 4 and
// horizontal/RtoL 8. The first row is thus 1 + 8 = 9, and the default 5 is 1 + 4.
TEST(Rules, WritingDirections) {
  struct row {
    const char* text;
    int bits;
  };
  start();
  in_engine([] {
    // One bad part makes the whole text -1, even after a good one. A colon at the end is accepted,
    // and an empty text is a valid 0 rather than an error.
    for (const row& r : {row{"vertical/RtoL:horizontal/RtoL", 9}, row{"", 0}, row{"horizontal/LtoR", 4},
                         row{"vertical/LtoR:", 2}, row{"vertical", -1}, row{"vertical/RtoL;horizontal/RtoL", -1},
                         row{"vertical/RtoLx", -1}}) {
      eval_test::LStr t(r.text);
      EXPECT_EQ(get_writing_dir(t), r.bits) << r.text;
    }
    eval_test::run("(ja ([writing-direction data=\"vertical/RtoL:horizontal/RtoL\"]))");
    EXPECT_EQ(ja()->directions, 9);
    eval_test::run("(ja ([writing-direction data=\"\"]))");
    EXPECT_EQ(ja()->directions, 0) << "0 stands for the default 5";
  });
}

TEST(Rules, DerivedLanguages) {
  start();
  in_engine([] {
    // The rows depend on their order: the first registers jx, which is why the second is refused.
    eval_test::run_table({
        {"([language lang=\"jx\" seed=\"ja\" dir=\"vertical/RtoL\"])", "()"},
        {"([language lang=\"jx\" seed=\"ja\"])", "%E(L1 \"language\" 0x80040b0b (\"already existing the language\"))"},
        {"([language lang=\"toolong\" seed=\"ja\"])", "%E(L1 \"language\" 0x80040503 (\"invalid data format\"))"},
        {"([language lang=\"jy\"])", "%E(L1 \"language\" 0x80040503 (\"lang and seed attributes are required\"))"},
    });
    tr_lang* jx = nullptr;
    for (tr_lang* l = tr_lang_list; l != nullptr; l = l->next) {
      if (std::string(l->name) == "jx") jx = l;
    }
    ASSERT_NE(jx, nullptr);
    EXPECT_EQ(jx->direction, 1);
    // The derived language shares its seed's make function but not its rules, so that a rule
    // changed for one need not reach the other.
    EXPECT_EQ(jx->make, ja_render.make);
    EXPECT_NE(jx->rules, ja_render.rules) << "its own copy of the rules";
  });
}

}  // namespace
