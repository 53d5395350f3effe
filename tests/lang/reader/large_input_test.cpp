// Large input to the reader: a tag of very many attributes keeps every
// name once, in order of first appearance, with the last text given.
#include "tests/lang/reader/reader_support.h"

#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader_test::in_task;
using reader_test::LStr;
using reader_test::read_all;

// <t a0="0" a1="1" ... aN-1="N-1" a0="again" aK="again" a5 />: a name
// given again gets its new text in place.
TEST(LargeInput, TagOfManyAttributes) {
  constexpr int kCount = 100000;
  std::string attributes;
  for (int i = 0; i < kCount; ++i) attributes.append(" a").append(std::to_string(i)).append("=\"").append(std::to_string(i)).append("\"");
  attributes += " a0=\"again\" a77777=\"again\" a5 ";
  ASSERT_TRUE(in_task([&] {
    {
      qn_sexp* data = read_all("<t" + attributes + "/>");
      ASSERT_EQ(get_type(data), SEXP_PAIR);
      qn_sexp* tag = as_pair(data)->car;
      if (get_type(tag) == SEXP_PAIR) tag = as_pair(tag)->car;  // <t .../> reads as (t)
      ASSERT_EQ(get_type(tag), SEXP_SYMBOL);
      int fields = 0;
      const qn_sym_field* chain = as_symbol(tag)->fields;
      for (const qn_sym_field* f = chain; f != nullptr; f = f->next, ++fields) {
        if (fields < 3) {
          EXPECT_EQ(reader_test::utf8(f->name), std::string("a").append(std::to_string(fields)));
        }
      }
      EXPECT_EQ(fields, kCount);
      EXPECT_EQ(reader_test::utf8(get_sf_attribute(chain, LStr("a0"))), "again");
      EXPECT_EQ(reader_test::utf8(get_sf_attribute(chain, LStr("a77777"))), "again");
      EXPECT_EQ(reader_test::utf8(get_sf_attribute(chain, LStr("a99999"))), "99999");
      EXPECT_EQ(reader_test::utf8(get_sf_attribute(chain, LStr("a5"))), "!on");
    }
  }));
}

}  // namespace
