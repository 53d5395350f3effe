// Attribute chains: look-up, in-place addition and the copy-on-write
// replacements that never change an existing node.
#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

// Spells the chain in link order, so one string comparison checks names, values and order
// together; a null chain gives "".
std::string chain_text(const qn_sym_field* f) {
  std::string s;
  for (; f != nullptr; f = f->next) s += text_of(f->name) + "=" + text_of(f->value) + ";";
  return s;
}

// Built from the tail, since each node takes its successor when it is made; chain_text gives
// "p=1;q=2;r=3;".
qn_sym_field* chain_pqr() {
  qn_sym_field* r = new_sym_field(LStr("r"), LStr("3"), nullptr);
  qn_sym_field* q = new_sym_field(LStr("q"), LStr("2"), r);
  return new_sym_field(LStr("p"), LStr("1"), q);
}

TEST(Attributes, LookUpFindsTheFirstOfAName) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("attr");
    qn_sexp* s = n_get_symbol("tag");
    set_attribute(s, LStr("x"), LStr("old"));
    set_attribute(s, LStr("x"), LStr("new"));
    EXPECT_EQ(text_of(get_symbol_field(s, LStr("x"))), "new");
    EXPECT_EQ(get_symbol_field(s, LStr("y")), nullptr);
    // A value that is not a symbol yields null, just as an absent name does.
    EXPECT_EQ(get_symbol_field(get_integer(1, nullptr), LStr("x")), nullptr);
    EXPECT_EQ(text_of(get_sf_attribute(as_symbol(s)->fields, LStr("x"))), "new");
    qn_sexp* n = get_integer(1, nullptr);
    set_attribute(n, LStr("x"), LStr("1"));  // not a symbol: left alone
  }));
}

TEST(Attributes, SetSymFieldCopiesOnlyThePrefix) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("attr");
    qn_sym_field* p = chain_pqr();
    qn_sym_field* q = p->next;
    qn_sym_field* r = q->next;
    // Nodes link forwards only, so a new q needs a new p to point at it, while r, behind the
    // change, can serve both chains.
    qn_sym_field* changed = set_sym_field(p, LStr("q"), LStr("9"));
    EXPECT_EQ(chain_text(changed), "p=1;q=9;r=3;");
    EXPECT_NE(changed, p);
    EXPECT_NE(changed->next, q);
    EXPECT_EQ(changed->next->next, r);  // shared
    EXPECT_EQ(chain_text(p), "p=1;q=2;r=3;");  // old chain untouched

    // A null value drops the name: p is copied to link straight to r, and the old p still leads to
    // q.
    qn_sym_field* dropped = set_sym_field(p, LStr("q"), nullptr);
    EXPECT_EQ(chain_text(dropped), "p=1;r=3;");
    EXPECT_EQ(dropped->next, r);

    // An absent name goes in front, so no node needs copying and the whole old chain becomes the
    // tail.
    qn_sym_field* added = set_sym_field(p, LStr("z"), LStr("0"));
    EXPECT_EQ(chain_text(added), "z=0;p=1;q=2;r=3;");
    EXPECT_EQ(added->next, p);
    EXPECT_EQ(set_sym_field(p, LStr("z"), nullptr), p);
  }));
}

TEST(Attributes, ReplaceAttributeReturnsTheSameSymbolWhenNothingChanges) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("attr");
    qn_sexp* s = n_get_symbol("tag");
    as_symbol(s)->fields = chain_pqr();
    // Compares pointers, not text: setting q to the "2" it already holds must not make a new
    // symbol.
    EXPECT_EQ(replace_attribute(s, LStr("q"), LStr("2")), s);
    EXPECT_EQ(replace_attribute(s, LStr("absent"), nullptr), s);
    qn_sexp* n = get_integer(1, nullptr);
    EXPECT_EQ(replace_attribute(n, LStr("q"), LStr("1")), n);

    qn_sexp* changed = replace_attribute(s, LStr("q"), LStr("5"));
    ASSERT_NE(changed, s);
    EXPECT_EQ(text_of(as_symbol(changed)->name), "tag");
    EXPECT_EQ(chain_text(as_symbol(changed)->fields), "p=1;q=5;r=3;");
    // Two steps from the head is r, the node behind the changed q, which both symbols share.
    EXPECT_EQ(as_symbol(changed)->fields->next->next, as_symbol(s)->fields->next->next);
    EXPECT_EQ(chain_text(as_symbol(s)->fields), "p=1;q=2;r=3;");

    qn_sexp* added = replace_attribute(s, LStr("w"), LStr("7"));
    EXPECT_EQ(as_symbol(added)->fields->next, as_symbol(s)->fields);
    EXPECT_EQ(chain_text(as_symbol(added)->fields), "w=7;p=1;q=2;r=3;");

    // With p at the head there is no prefix to copy, so the new symbol's chain starts at the old q
    // node itself.
    qn_sexp* removed = replace_attribute(s, LStr("p"), nullptr);
    EXPECT_EQ(chain_text(as_symbol(removed)->fields), "q=2;r=3;");
    EXPECT_EQ(as_symbol(removed)->fields, as_symbol(s)->fields->next);
  }));
}

}  // namespace
