// The XML level and the tag layer: words and numbers between tags, blank
// runs under the reader flags, tags with attributes, end tags, comments,
// declarations and processing instructions, HTML mode.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reader_test::dump;
using reader_test::dump_elements;
using reader_test::in_task;
using reader_test::read_all;

struct text_case {
  const char* text;
  std::uint32_t flags;
  const char* data;  // the dumps of the elements, joined by " | "
};

constexpr std::uint32_t kXml = kReaderDefaultFlags;
constexpr std::uint32_t kHtml = kReaderDefaultFlags | kReadHtml;

std::string elements(const std::string& text, std::uint32_t flags) {
  std::string out;
  for (const std::string& e : dump_elements(read_all(text, flags))) {
    if (!out.empty()) out += " | ";
    out += e;
  }
  return out;
}

void check_table(const text_case* cases, std::size_t n) {
  ASSERT_TRUE(in_task([&] {
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(elements(cases[i].text, cases[i].flags), cases[i].data) << cases[i].text;
    }
  }));
}

TEST(LexerXml, Words) {
  const text_case cases[] = {
      {"<p>one two 3</p>", kXml, "(sym:p str:t\"one\" str:t\"two\" int:3)"},
      {"<p>one two</p>", 0, "(sym:p str:t\"one\" str:t\" \" str:t\"two\")"},
      {"<p>one \n two </p>", kReadDropBreaks, "(sym:p str:t\"one\" str:t\"  \" str:t\"two\")"},
      {"<p>12cm</p>", kXml, "(sym:p int:12[cm])"},
      {"<p>12) x</p>", kXml,
       "(sym:p err:0x80021005:lex:1:(str:\"token error 10\" str:\"test.qn\" str:\"12)\" str:\"invalid unit character\") "
       "str:t\"x\")"},
      {"<p>1.5.2</p>", kXml, "(sym:p str:t\"1.5.2\")"},
      {"<p>12(cm)</p>", kXml, "(sym:p int:12 (sym:cm))"},
      {"<p>-5 +2.5km x-1</p>", kXml, "(sym:p int:-5 flo:2.5[km] str:t\"x-1\")"},
      {"<p>3000000000 1.5e3</p>", kXml, "(sym:p int:3000000000 flo:1500)"},
      {"<p>12\\cm</p>", kXml, "(sym:p int:12 str:t\"cm\")"},
      {"<p>a^b c</p>", kXml, "(sym:p str:t\"a\" sym:b str:t\"c\")"},
      {"one (a b) two", kXml, "str:t\"one\" | (sym:a sym:b) | str:t\"two\""},
      {"(a b", kReadPlainParens | kXml, "str:t\"(a\" | str:t\"b\""},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerXml, Tags) {
  const text_case cases[] = {
      {"<a selected x=\"1\"/>", kXml, "(sym:a[selected=!on x=1])"},
      // A bare name runs up to a blank: "b/" is the name here, and the tag stays open.
      {"<a b/>", kXml, "(sym:a[b/=!on] . err:0x80020402:parser:1:(str:\"no ) for (\"))"},
      {"<a x=\"1\" y=\"2\" x=\"3\"/>", kXml, "(sym:a[x=3 y=2])"},
      {"<a \"free\" b=c />", kXml, "(sym:a[!text=free b=c])"},
      {"<br/>", kXml, "(sym:br)"},
      {"<br />", kXml, "(sym:br)"},
      {"<p>a<b>c</b>d</p>", kXml, "(sym:p str:t\"a\" (sym:b str:t\"c\") str:t\"d\")"},
      {"<p\nclass=\"x\"\n>y</p>", kXml, "(sym:p[class=x] str:t\"y\")"},
      {"<p q=\"a\nb\"/>", kXml, "(sym:p[q=a\\nb])"},
      {"<?xml version=\"1.0\"?>", kXml, "(sym:?xml[version=1.0])"},
      {"<!DOCTYPE x !>", kXml, "(sym:!DOCTYPE[x=!on])"},
      {"<p>a<!-- c -- d --\n>b</p>", kXml, "(sym:p str:t\"a\" str:t\"b\")"},
      {"<p>a</p><!-- never closed", kXml, "(sym:p str:t\"a\")"},
      {"<p>x</p >", kXml, "(sym:p str:t\"x\") | err:0x80021005:parser:1:(str:\"token error\")"},
      {"<p>a</q> b", kXml,
       "(sym:p str:t\"a\") | err:0x80021306:parser:1:(str:\"not correspond tag\" str:\"p\" str:\"q\") | str:t\"b\""},
      {"(a</q>)", kXml, "(sym:a) | err:0x80021306:parser:1:(str:\"not correspond tag ( to\" str:\"q\") | str:t\")\""},
      {"<br>x", kXml, "(sym:br str:t\"x\" . err:0x80020402:parser:1:(str:\"no ) for (\"))"},
      {"<a b=>", kXml, "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"\" str:\"text is required 1\")"},
      {"<?x a=\"1\">", kXml,
       "err:0x80021005:lex:1:(str:\"token error 4\" str:\"test.qn\" str:\"\" str:\"not correspond end tag\")"},
      {"<a /x>", kXml, "err:0x80021005:lex:1:(str:\"token error 3\" str:\"/x\") | err:0x80021005:parser:1:(str:\"token error\")"},
      {"<a", kXml, "err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"test.qn\")"},
      {"<?x>", kXml, "err:0x80021005:lex:1:(str:\"token error 5\" str:\"test.qn\" str:\"<?x>\")"},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerXml, HtmlMode) {
  const text_case cases[] = {
      {"<a href=x.html Title=\"Big\">t</a>", kHtml, "(sym:A[HREF=X.HTML TITLE=Big] str:t\"t\")"},
      {"<br>x", kHtml, "(sym:BR) | str:t\"x\""},
      {"<p>a<br>b</p>", kHtml, "(sym:P str:t\"a\" (sym:BR) str:t\"b\")"},
      {"<img src=\"a.png\">", kHtml, "(sym:IMG[SRC=a.png])"},
      {"<!DOCTYPE html>", kHtml, "(sym:!DOCTYPE[HTML=!on])"},
  };
  check_table(cases, std::size(cases));
}

// Names, words, numbers and quoted texts are taken from the input buffer a
// run at a time: each run must end at the character that ends the token,
// or that needs the character layer (an entity, a character reference, a
// character of more than one byte), and go on across refills of the
// buffer and growths of the token buffer.
TEST(LexerXml, RunsOfCharactersEndWhereTheTokenOrTheCharacterLayerNeedsThem) {
  const text_case cases[] = {
      {"<p a=\"x&amp;y\">w&lt;v 1&#50;3</p>", kXml, "(sym:p[a=x&y] str:t\"w<v\" int:123)"},
      {"<p a=\"a\xc3\xb1" "b\">a\xc3\xb1" "b</p>", kXml, "(sym:p[a=a\\u{f1}b] str:t\"a\\u{f1}b\")"},
      {"<a-b c-d=\"e-f\">g-h</a-b>", kXml, "(sym:a-b[c-d=e-f] str:t\"g-h\")"},
      {"<p>a<!--x-->b<!-x !>c</p>", kXml, "(sym:p str:t\"a\" str:t\"b\" (sym:!-x) str:t\"c\")"},
      {"<p>12km<q/>3\\x</p>", kXml, "(sym:p int:12[km] (sym:q) int:3 str:t\"x\")"},
      {"<p>a^b(c)</p>", kXml, "(sym:p str:t\"a\" sym:b (sym:c))"},
  };
  check_table(cases, std::size(cases));
}

TEST(LexerXml, LongTokensCrossBufferRefills) {
  ASSERT_TRUE(in_task([] {
    // Lengths around the 4096-byte input buffer and the doubling token
    // buffer, each token starting at another offset of the buffer.
    for (int n : {9, 10, 11, 4093, 4095, 4096, 4097, 10000}) {
      std::string name(static_cast<std::size_t>(n), 'n');
      std::string word(static_cast<std::size_t>(n + 1), 'w');
      std::string text(static_cast<std::size_t>(n + 2), 't');
      std::string unit(static_cast<std::size_t>(n), 'u');
      std::string input = "<" + name + " " + name + "=\"" + text + "\">" + word + " 12" + unit + "</" + name + ">";
      std::string expected =
          "(sym:" + name + "[" + name + "=" + text + "] str:t\"" + word + "\" int:12[" + unit + "])";
      qn_sexp* data = read_all(input, kXml);
      EXPECT_EQ(dump(car(data)), expected) << n;
      EXPECT_EQ(dump_elements(data).size(), 1u) << n;
    }
  }));
}

TEST(LexerXml, TagSymbolsCarryTheTextMark) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = read_all("<p a=\"1\">w</p>", kXml);
    qn_sexp* element = car(data);
    EXPECT_EQ(car(element)->flags & kSexpFlagText, kSexpFlagText);
    EXPECT_EQ(car(cdr(element))->flags & kSexpFlagText, kSexpFlagText);
  }));
}

// A form feed restarts the reader's own numbering of the lines it reads.
// The count of lines the stream has written is the writer's: on a
// connection the same stream carries this side's requests, whose replies
// the peer numbers by the lines it read, so a form feed coming in must not
// restart it.
TEST(LexerXml, AFormFeedRestartsTheLinesReadButNotTheLinesWritten) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = reader_test::open_text("(a)\n(b)\n\f\n\n(c)\n(d)\n");
    stream* input = reader_test::context_of(data)->input;
    s_set_cr(input, 7);
    std::vector<qn_sexp*> items;
    // Three forms read, the stream still open behind them.
    for (qn_sexp* rest = data; items.size() < 3 && get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr)
      items.push_back(as_pair(rest)->car);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->line, 1);
    EXPECT_EQ(items[1]->line, 2);
    EXPECT_EQ(items[2]->line, 2);
    EXPECT_EQ(s_get_cr(input), 7);
  }));
}

}  // namespace
