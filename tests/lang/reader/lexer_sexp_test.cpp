// The S-expression level and the character layer: atoms, numbers, strings,
// hash forms, quotes, bracket forms, comments, references, code-set
// switches and cancel, read through the whole reader.
#include "tests/lang/reader/reader_support.h"

#include "lang/reader/lex.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader_test::dump_elements;
using reader_test::in_task;
using reader_test::read_all;

struct text_case {
  const char* text;
  const char* data;  // the dumps of the elements, joined by " | "
};

std::string elements(const std::string& text, std::uint32_t flags = kReaderDefaultFlags) {
  std::string out;
  for (const std::string& e : dump_elements(read_all(text, flags))) {
    if (!out.empty()) out += " | ";
    out += e;
  }
  return out;
}

void check_table(const text_case* cases, std::size_t n) {
  ASSERT_TRUE(in_task([&] {
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(elements(cases[i].text), cases[i].data) << cases[i].text;
  }));
}

TEST(LexerSexp, Atoms) {
  const text_case cases[] = {
      {"(a \"b c\" 12km)", "(sym:a str:\"b c\" int:12[km])"},
      {"^12km", "int:12[km]"},
      {"^-0x10", "int:-16"},
      {"^0", "int:0"},
      {"(+ - +x)", "(sym:+ sym:- sym:+x)"},
      {"^1.2.3", "flo:1.2"},
      {"^2.5", "flo:2.5"},
      {"^1.5e3", "flo:1500"},
      {"^1.5e3km", "flo:1500[km]"},
      {"^1.5em", "flo:1.5[em]"},
      {"^0x1Fpx", "int:31[px]"},
      {"^017", "int:15"},
      {"^%E", "err:0x80021003::1:()"},
      {"(a[b]^c#d\\e)", "(sym:a[b]^c#d\\e)"},
      {"(a=b)", "(sym:a=b)"},
      {"(a'b)", "(sym:a (sym:quote sym:b))"},
      {"(a\"b\")", "(sym:a str:\"b\")"},
      {"(a<b/>)", "(sym:a (sym:b))"},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, Strings) {
  const text_case cases[] = {
      {"^\"a\\qb\"", "str:\"a\\qb\""},
      {"^\"a\\nb\\tc\\rd\\\\e\\\"f\"", "str:\"a\\nb\\tc\\rd\\e\"f\""},
      // A backslash takes the next character plain: no reference.
      {"^\"\\&amp;\"", "str:\"\\&amp;\""},
      {"^\"&amp;&lt;&#65;\"", "str:\"&<A\""},
      // A line break ends the string, with the error after it.
      {"^\"ab\ncd\"", "str:\"ab\" | err:0x80020507:lex:1:(str:\"unterminated text\" str:\"test.qn\") | str:t\"cd\"\""},
      {"^\"ab", "err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"test.qn\")"},
      // A literal double quote (a reference) does not end the string; quot does.
      {"^\"a&#34;b\"", "str:\"a\"b\""},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, HashForms) {
  const text_case cases[] = {
      {"^#A#0123456789", "raw:#10\"0123456789\""},
      {"(#3#))) x)", "(raw:#3\")))\" sym:x)"},
      {"^#0#", "raw:#0\"\""},
      // The input ends inside the block: an error, no short block.
      {"^#10#abc", "err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"test.qn\")"},
      // No second "#": an error atom whose fields are missing.
      {"^#abc", "err:0x80021003::1:()"},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, QuotesBracketsComments) {
  const text_case cases[] = {
      {"^'a", "(sym:quote sym:a)"},
      {"('(a b) c)", "((sym:quote (sym:a sym:b)) sym:c)"},
      {"^[a b=\"1\" c=\"x y\"]", "sym:a[b=1 c=x y]"},
      {"^[a b=\"1\" c=\"2\" b=\"3\"]", "sym:a[b=3 c=2]"},
      {"^[\"x\"]", "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"x\" str:\"symbol is required\") | str:t\"]\""},
      {"^[a b \"x\"]", "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"x\" str:\"'=' is required\") | "
                       "str:t\"]\""},
      {"^[a b=c]", "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"c]\" str:\"text is required 3\")"},
      {"^[a 1=\"x\"]", "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"1\" str:\"field name is required\") | "
                       "str:t\"=\"x\"]\""},
      {"(a ; AT&T ( b\n c)", "(sym:a sym:c)"},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, References) {
  const text_case cases[] = {
      {"&#65;&#x41;&cx41;&C65;", "str:t\"AAAA\""},
      {"&lt;b>", "str:t\"<b>\""},
      {"&quot;", "str:t\"\"\""},
      {"a&gt;b", "str:t\"a\" | err:0x80020508:lex:1:(str:\"invalid entity\") | str:t\"b\""},
      {"&#x4g;x", "err:0x80020508:lex:1:(str:\"invalid entity\") | str:t\";x\""},
      {"&#0;", "err:0x80020508:lex:1:(str:\"invalid entity\")"},
      {"&copy;", "err:0x80020508:lex:1:(str:\"invalid entity\")"},
      {"&amp", "err:0x80020508:lex:1:(str:\"invalid entity\")"},
      // A literal < from a reference never opens a tag, ( never opens a list.
      {"&#60;p>&#40;x&#41;", "str:t\"<p>(x)\""},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, EntityExpansionIsBounded) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = reader_test::open_text("&self; after");
    new_entity(reader_test::context_of(data), reader_test::LStr("self"), reader_test::LStr("x&self;"));
    const auto e = dump_elements(data);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.back(), "str:t\"after\"");
    EXPECT_NE(e[e.size() - 2].find("invalid entity"), std::string::npos);
  }));
}

TEST(LexerSexp, CodeSetSwitch) {
  ASSERT_TRUE(in_task([] {
    // UTF-8 first, then Shift-JIS after the switch: the same bytes 82 A0
    // read as one character of JIS X 0208.
    const std::string text = "(\"\xc3\xa9\" &cxdfff0309;\"\x82\xa0\")";
    l_char sjis = 0;
    void* state = sjis_cm.open(nullptr);
    sjis_cm.decode(&sjis, state, 0x82);
    sjis_cm.decode(&sjis, state, 0xA0);
    sjis_cm.close(nullptr, state);
    char expected[64];
    std::snprintf(expected, sizeof expected, "(str:\"\\u{e9}\" str:\"\\u{%x}\")", static_cast<unsigned>(sjis));
    EXPECT_EQ(elements(text), expected);
    // An unknown switch is dropped and changes nothing.
    EXPECT_EQ(elements("(\"a&cxdfff7777;b\")"), "(str:\"ab\")");
  }));
}

// The JIS code of one Shift-JIS pair, decoded by the code manager itself.
l_char sjis_pair(unsigned char lead, unsigned char trail) {
  l_char code = 0;
  void* state = sjis_cm.open(nullptr);
  sjis_cm.decode(&code, state, lead);
  sjis_cm.decode(&code, state, trail);
  sjis_cm.close(nullptr, state);
  return code;
}

TEST(LexerSexp, ShiftJisPairsEndingInSyntaxBytes) {
  ASSERT_TRUE(in_task([] {
    // Pairs whose second byte is a backslash, a bracket or a tilde when
    // read alone: each is one character, never that syntax.
    struct pair_case {
      const char* text;
      unsigned char lead, trail;
      const char* shape;  // printf form of the dump, %x the pair's code
    } cases[] = {
        {"^\"\x95\x5c\"", 0x95, 0x5C, "str:\"\\u{%x}\""},
        {"(\x83\x5b)", 0x83, 0x5B, "(sym:\\u{%x})"},
        {"<a>\x83\x5c</a>", 0x83, 0x5C, "(sym:a str:t\"\\u{%x}\")"},
        {"^\"\x83\x7e\"", 0x83, 0x7E, "str:\"\\u{%x}\""},
    };
    for (const pair_case& c : cases) {
      char expected[96];
      std::snprintf(expected, sizeof expected, c.shape, static_cast<unsigned>(sjis_pair(c.lead, c.trail)));
      EXPECT_EQ(reader_test::dump(car(read_all(c.text, kReaderDefaultFlags, &sjis_cm))), expected) << c.text;
    }
  }));
}

TEST(LexerSexp, Cancel) {
  const text_case cases[] = {
      // Open lists end with the cancel error; reading goes on at the XML level.
      {"(a (b \x03 c", "(sym:a (sym:b . err:0x80011406:parser:1:(str:\"cancel\")) . "
                       "err:0x80011406:parser:1:(str:\"cancel\")) | str:t\"c\""},
      {"^\"ab\x03 c", "err:0x80011406:parser:1:(str:\"cancel\") | str:t\"c\""},
      {"x \x03 y", "str:t\"x\" | err:0x80011406:parser:1:(str:\"cancel\") | str:t\"y\""},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerSexp, LinesOfValues) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = read_all("(a\n b\n\n \"c\")\nd");
    qn_sexp* list = car(data);
    EXPECT_EQ(car(list)->line, 1);
    EXPECT_EQ(car(cdr(list))->line, 2);
    EXPECT_EQ(car(cdr(cdr(list)))->line, 4);
    EXPECT_EQ(car(cdr(data))->line, 5);
    EXPECT_EQ(car(list)->source, reader_test::context_of(data));
  }));
}

}  // namespace
