// convert_to_version over the shapes a server's GetVersion reply can take.
#include "builtins/sysinfo/registrars.h"
#include "runtime/util/version_list.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds lists of strings and checks which version record convert_to_version makes of them, or
// that it gives null. The list is built from its last element back, because cons adds at the
// front. Records held in r go to free_version before r is reused.
qn_sexp* strings(std::initializer_list<const char*> texts) {
  qn_sexp* list = nullptr;
  std::vector<const char*> v(texts);
  for (auto it = v.rbegin(); it != v.rend(); ++it) list = cons(n_get_string(*it), list);
  return list;
}

// Makes a null field comparable, since building a std::string from a null pointer is undefined.
std::string text(const char* t) { return t == nullptr ? "(null)" : t; }

TEST(ConvertToVersion, FifthIsTheDateSixthTheDescription) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    version_record* r = convert_to_version(strings({"core", "qn", "(c)", "1.2", "2004-5-17", "the core"}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->name), "core");
    EXPECT_EQ(text(r->version), "1.2");
    EXPECT_EQ(r->date.year, 2004);
    EXPECT_EQ(r->date.month, 5);
    EXPECT_EQ(r->date.day, 17);
    EXPECT_EQ(text(r->description), "the core");
    free_version(r);

    r = convert_to_version(strings({"core", "qn", "(c)", "1.2", "2004-5"}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->date.month, 5);
    // A date without its day part is accepted, and the day stays 0.
    EXPECT_EQ(r->date.day, 0);
    EXPECT_EQ(r->description, nullptr);
    free_version(r);

    // "%i" reads a leading 0 as octal.
    r = convert_to_version(strings({"a", "b", "c", "d", "2004-010"}));
    ASSERT_NE(r, nullptr);
    // Octal 010 is 1 * 8 + 0, so the month is 8 and not 10.
    EXPECT_EQ(r->date.month, 8);
    free_version(r);

    // Four elements end before the date, so there is no record; in the next check the integer in
    // second place has the same effect.
    EXPECT_EQ(convert_to_version(strings({"a", "b", "c", "d"})), nullptr);
    EXPECT_EQ(convert_to_version(cons(n_get_string("a"), cons(n_get_integer(1, nullptr), strings({"c", "d", "2004"})))),
              nullptr);
    EXPECT_EQ(convert_to_version(cons(n_get_string("a"), strings({"b", "c", "d", "2004", "x", "extra"}))) != nullptr,
              true)
        << "elements past the sixth are not looked at";
  }));
}

}  // namespace
