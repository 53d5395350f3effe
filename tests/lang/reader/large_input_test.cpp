// Large input to the reader: a tag of very many attributes keeps every
// name once, in order of first appearance, with the last text given; a
// token longer than the longest token is an error in the data, and the
// reading goes on after it.
#include "tests/lang/reader/reader_support.h"

#include "lang/reader/read.h"
#include "lang/reader/read_context.h"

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

// The reader limits lowered to a longest token of 1,000 characters for the
// test's life.
class ShortTokens {
 public:
  ShortTokens() : saved_(get_reader_limits()) {
    reader_limits limits = saved_;
    limits.max_token_length = 1000;
    set_reader_limits(limits);
  }
  ~ShortTokens() { set_reader_limits(saved_); }

 private:
  reader_limits saved_;
};

TEST(LargeInput, TokenLongerThanTheLongestIsAnError) {
  ShortTokens limits;
  const std::string fits(1000, 'a');
  const std::string over(5000, 'b');
  const std::string too_long = "err:0x80020404:lex:1:(str:\"token too long\" str:\"test.qn\")";
  struct Row {
    std::string text;
    std::uint32_t flags;
    std::string data;
  };
  const Row rows[] = {
      {"(\"" + fits + "\" x)", kReaderDefaultFlags, "(str:\"" + fits + "\" sym:x)"},
      {"(\"" + over + "\" x)", kReaderDefaultFlags, "(str:\"\" " + too_long + " sym:x)"},
      {"(" + over + " y)", kReaderDefaultFlags, "(sym: " + too_long + " sym:y)"},
      {"<p>" + over + " z</p>", kReaderDefaultFlags, "(sym:p str:t\"\" " + too_long + " str:t\"z\")"},
  };
  ASSERT_TRUE(in_task([&] {
    for (const Row& row : rows) {
      std::string dumped;
      for (const std::string& e : reader_test::dump_elements(read_all(row.text, row.flags))) dumped += e;
      EXPECT_EQ(dumped, row.data) << row.text.substr(0, 20);
    }
  }));
}

}  // namespace
