// List operations.
#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

// A compact picture of a value: integers, symbols, (lists), a . b.
std::string show(qn_sexp* v) {
  // A null element and an empty list both print as "()", so tests that must tell them apart
  // compare pointers or lengths.
  switch (get_type(v)) {
    case SEXP_NULL: return "()";
    case SEXP_INTEGER: return std::to_string(as_integer(v)->value);
    case SEXP_SYMBOL: return text_of(as_symbol(v)->name);
    case SEXP_STRING: return "\"" + text_of(as_string(v)->text) + "\"";
    case SEXP_ERROR: return "#err";
    case SEXP_PAIR: {
      std::string s = "(";
      // The loop follows the cdr chain and recurses only for elements and a dotted tail, so stack
      // use grows with nesting, not with length.
      for (;;) {
        s += show(as_pair(v)->car);
        v = as_pair(v)->cdr;
        if (get_type(v) == SEXP_NULL) break;
        // An improper tail is printed after a dot and ends the walk: cons(1, 2) gives "(1 . 2)".
        if (get_type(v) != SEXP_PAIR) {
          s += " . " + show(v);
          break;
        }
        s += " ";
      }
      return s + ")";
    }
    default: return "?";
  }
}

qn_sexp* num(int n) { return get_integer(n, nullptr); }

TEST(Lists, BuildingAndMeasuring) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("lists");
    EXPECT_EQ(show(list(num(1), num(2), num(3), nullptr)), "(1 2 3)");
    // A lone null is taken as an element, not as the end, which gives one pair with a null car.
    EXPECT_EQ(show(list(nullptr)), "(())");
    EXPECT_EQ(list_length(list(nullptr)), 1);
    EXPECT_EQ(show(List(nullptr, kListEnd)), "(())");
    // List ends at kListEnd instead of null, so a null can stand in the middle as an element.
    EXPECT_EQ(show(List(num(1), nullptr, num(2), kListEnd)), "(1 () 2)");
    EXPECT_EQ(List(kListEnd), nullptr);
    EXPECT_EQ(list_length(nullptr), 0);
    // A chain that does not end in null has no length: a dotted pair, a bare atom and an error in
    // the tail all give -1, while null itself gives 0.
    EXPECT_EQ(list_length(cons(num(1), num(2))), -1);
    EXPECT_EQ(list_length(num(1)), -1);
    EXPECT_EQ(list_length(cons(num(1), error_at(nullptr, kErrNotFound, "x", nullptr))), -1);
  }));
}

TEST(Lists, AppendReverseAndIndex) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("lists");
    qn_sexp* a = list(num(1), num(2), nullptr);
    qn_sexp* b = list(num(3), nullptr);
    qn_sexp* ab = append(a, b);
    EXPECT_EQ(show(ab), "(1 2 3)");
    EXPECT_NE(ab, a);
    // Two steps along ab reach the pair that holds 3; it must not be b's own pair, or changing the
    // result would change b.
    EXPECT_NE(as_pair(as_pair(ab)->cdr)->cdr, b);  // b copied too
    EXPECT_EQ(show(a), "(1 2)");
    // Null reports an argument that is not a list, yet two empty lists also give null, so the
    // result alone does not tell the cases apart.
    EXPECT_EQ(append(a, num(4)), nullptr);
    EXPECT_EQ(append(nullptr, nullptr), nullptr);
    EXPECT_EQ(show(reverse(ab)), "(3 2 1)");
    EXPECT_EQ(reverse(num(1)), nullptr);
    // Reversing builds a new list and leaves its argument as it was.
    EXPECT_EQ(show(ab), "(1 2 3)");
    EXPECT_EQ(show(get_el(ab, 0)), "1");
    EXPECT_EQ(show(get_el(ab, 2)), "3");
    // Indexes start at 0, so 3 is just past the end of a three-element list and gives null, as
    // does indexing a non-list.
    EXPECT_EQ(get_el(ab, 3), nullptr);
    EXPECT_EQ(get_el(num(1), 0), nullptr);
  }));
}

TEST(Lists, ListErrorFindsTheFirstErrorDepthFirst) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("lists");
    qn_sexp* deep = error_at(nullptr, kErrNotFound, "deep", nullptr);
    qn_sexp* later = error_at(nullptr, kErrTypeMismatch, "later", nullptr);
    // The value is (1 (2 (deep)) later): the nested error comes first in reading order although
    // the other lies nearer the top.
    qn_sexp* v = list(num(1), list(num(2), list(deep, nullptr), nullptr), later, nullptr);
    EXPECT_EQ(list_error(v), deep);
    EXPECT_EQ(list_error(list(num(1), list(num(2), nullptr), nullptr)), nullptr);
    qn_sexp* atom = num(9);
    // A non-null result is not proof of an error: for (1 . 9) the atom in the tail comes back
    // itself, so the result's type still has to be looked at.
    EXPECT_EQ(list_error(cons(num(1), atom)), atom);
    EXPECT_EQ(list_error(cons(num(1), later)), later);
    // Deep nesting is walked without recursion.
    qn_sexp* nested = list(deep, nullptr);
    // Each turn puts the list so far into the car of a new pair, adding one level of nesting.
    for (int i = 0; i < 200000; ++i) nested = cons(nested, nullptr);
    EXPECT_EQ(list_error(nested), deep);
  }));
}

TEST(Lists, ElementsBySymbolAndPath) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("paths");
    // The two symbols share a name but keep separate attributes, so each call must give an object
    // of its own.
    qn_sexp* row1 = n_get_symbol("row");
    set_attribute(row1, LStr("id"), LStr("a"));
    qn_sexp* row2 = n_get_symbol("row");
    set_attribute(row2, LStr("id"), LStr("b"));
    qn_sexp* first = list(row1, num(1), nullptr);
    qn_sexp* inner = list(n_get_symbol("cell"), num(7), nullptr);
    qn_sexp* second = list(row2, inner, nullptr);
    // The table reads (table 0 (row 1) (row (cell 7))).
    qn_sexp* table = list(n_get_symbol("table"), num(0), first, second, nullptr);

    EXPECT_EQ(get_el_by_symbol(table, LStr("row"), nullptr), first);
    // Attribute names and values follow in pairs up to the null; both must match, so the first
    // row, with id "a", is passed over.
    EXPECT_EQ(get_el_by_symbol(table, LStr("row"), LStr("id"), LStr("b"), nullptr), second);
    EXPECT_EQ(get_el_by_symbol(table, LStr("row"), LStr("id"), LStr("c"), nullptr), nullptr);
    EXPECT_EQ(get_el_by_symbol(table, LStr("col"), nullptr), nullptr);

    EXPECT_EQ(get_el_c(table, LStr("row"), nullptr), first);
    // The number after the quote counts matches from 1; 0 gives the first match too, as the next
    // check shows.
    EXPECT_EQ(get_el_c(table, LStr("row'2"), nullptr), second);
    EXPECT_EQ(get_el_c(table, LStr("row'0"), nullptr), first);
    EXPECT_EQ(get_el_c(table, LStr("row'2/cell"), nullptr), inner);
    // An empty name counts items of any kind, the head being the first.
    EXPECT_EQ(get_el_c(table, LStr("'1"), nullptr), as_pair(table)->car);
    EXPECT_EQ(show(get_el_c(table, LStr("'2"), nullptr)), "0");
    // Item 4 is the second row, counting table, 0 and the first row before it; the slash then
    // looks for cell inside that row.
    EXPECT_EQ(get_el_c(table, LStr("'4/cell"), nullptr), inner);

    qn_sexp* one_x = list(list(n_get_symbol("x"), nullptr), nullptr);
    // With a null default a numbered miss gives an error value, whereas get_el_by_symbol answers a
    // miss with null.
    qn_sexp* missing = get_el_c(one_x, LStr("x'2"), nullptr);
    ASSERT_EQ(get_type(missing), SEXP_ERROR);
    EXPECT_EQ(as_error(missing)->code, kErrNotFound);
    EXPECT_EQ(text_of(as_error(missing)->function_name), "get_el_c");
    EXPECT_EQ(show(as_error(missing)->detail), "(\"no object\")");
    // The default text decides the result: after "$" it becomes a symbol, "(" gives null, and
    // plain text becomes a string.
    EXPECT_EQ(show(get_el_c(one_x, LStr("x'2"), LStr("$fallback"))), "fallback");
    EXPECT_EQ(get_el_c(one_x, LStr("x'2"), LStr("(")), nullptr);
    EXPECT_EQ(show(get_el_c(one_x, LStr("x'2"), LStr("text"))), "\"text\"");
  }));
}

}  // namespace
