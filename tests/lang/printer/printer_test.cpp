// The printed forms: list, XML and HTML form, indentation, text mode, the
// line-per-element mode, every type, and failure of the stream.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader_test::in_task;
using reader_test::LStr;
using reader_test::print;
using reader_test::read_all;

qn_sexp* sym(const char* name) { return n_get_symbol(name); }
qn_sexp* str(const char* text) { return get_string(LStr(text)); }
// The cast gives both branches one pointer type, and the temporary LStr lives until get_integer
// has returned.
qn_sexp* num(long long v, const char* unit = nullptr) { return get_integer(v, unit != nullptr ? (const l_char*)LStr(unit) : nullptr); }

qn_sexp* with_fields(const char* name, std::initializer_list<std::pair<const char*, const char*>> fields) {
  qn_sexp* s = sym(name);
  qn_sym_field* chain = nullptr;
  // A new field takes the rest of the chain as its last argument, so the chain is built from the
  // end to keep the fields in the order written.
  for (auto it = std::rbegin(fields); it != std::rend(fields); ++it) {
    chain = new_sym_field(LStr(it->first), LStr(it->second), chain);
  }
  as_symbol(s)->fields = chain;
  return s;
}

// The null at the end of each list call ends its arguments. A symbol or string carries the "^"
// prefix only at top level: a prints as ^a alone but as (a) in a list. A floating value is
// followed by a space even at the end of the output.
TEST(Printer, ListForm) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* l = list(sym("a"), str("b c"), num(12, "km"), nullptr);
    EXPECT_EQ(print(l), "(a \"b c\" 12km)");
    EXPECT_EQ(print(cons(sym("a"), sym("b"))), "(a.b)");
    EXPECT_EQ(print(get_floating(2.5, nullptr)), "2.500000 ");
    EXPECT_EQ(print(get_floating(-0.125, LStr("m"))), "-0.125000m ");
    EXPECT_EQ(print(nullptr), "()");
    EXPECT_EQ(print(sym("a")), "^a");
    EXPECT_EQ(print(list(sym("a"), nullptr)), "(a)");
    EXPECT_EQ(print(with_fields("a", {{"b", "1"}, {"c", "x y"}})), "^[a b=\"1\" c=\"x y\"]");
    // A carriage return prints as \n, just like a line feed, so the two cannot be told apart
    // afterwards.
    EXPECT_EQ(print(str("q\"b\\a&l<n\nr\rt\t")), "^\"q\\\"b\\\\a&amp;l&lt;n\\nr\\nt\\t\"");
    // The length in front tells where the bytes end, so the "(" among them needs no escape. The
    // short form gives the length without the bytes.
    EXPECT_EQ(print(get_raw("a(c", 3)), "^#3#a(c");
    EXPECT_EQ(print(get_raw("abc", 3), kPrintRawShort), "^#3#]");
    EXPECT_EQ(print(list(get_raw("", 0), nullptr)), "(#0#)");
  }));
}

// Text mode drops parentheses, quotes and null. The line mode prints each element as a top-level
// value, which is why "x" has its prefix there.
TEST(Printer, TextAndLines) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(print(list(str("b"), str("c"), str("d"), nullptr), kPrintText), "b c d");
    EXPECT_EQ(print(nullptr, kPrintText), "");
    EXPECT_EQ(print(list(num(1), num(2), str("x"), nullptr), kPrintListLines), "1\n2\n^\"x\"\n");
  }));
}

// Text of a page: & < > " become character references in strings and
// bare symbols, in list and HTML form; markup made of elements stays.
TEST(Printer, EscapedText) {
  ASSERT_TRUE(in_task([] {
    const std::uint32_t escaped = kPrintText | kPrintEscapeText;
    EXPECT_EQ(print(str("<img src=x onerror=\"a&b\">"), escaped), "&lt;img src=x onerror=&quot;a&amp;b&quot;&gt;");
    EXPECT_EQ(print(list(sym("p"), str("<i>"), nullptr), kPrintHtml | escaped), "<p>&lt;i&gt; </p>");
    EXPECT_EQ(print(list(str("a<"), sym("b>"), nullptr), escaped), "a&lt; b&gt;");
    // Without the flag bare text stays as it is.
    EXPECT_EQ(print(str("<i>"), kPrintText), "<i>");
  }));
}

// Inside an element a symbol is written ^s, since bare words there are text. An element without
// content closes itself in XML, while HTML leaves br open.
TEST(Printer, XmlForm) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(print(str("b c"), kPrintXml), "b&#32;c");
    EXPECT_EQ(print(list(sym("p"), str("text"), nullptr), kPrintXml), "<p>text </p>");
    EXPECT_EQ(print(list(sym("br"), nullptr), kPrintXml), "<br/>");
    EXPECT_EQ(print(list(sym("br"), nullptr), kPrintHtml), "<br>");
    EXPECT_EQ(print(list(sym("?xml"), nullptr), kPrintXml), "<?xml?>");
    EXPECT_EQ(print(list(with_fields("a", {{"x", "1"}}), num(3), sym("s"), nullptr), kPrintXml), "<a x=\"1\">3 ^s </a>");
    // Texts that would read as something else keep their quotes.
    EXPECT_EQ(print(str("12"), kPrintXml), "^\"12\"");
    // Digits after a minus sign are enough to keep the quotes, even though letters follow.
    EXPECT_EQ(print(str("-1x"), kPrintXml), "^\"-1x\"");
    EXPECT_EQ(print(str(""), kPrintXml), "^\"\"");
    EXPECT_EQ(print(str("^x"), kPrintXml), "^\"^x\"");
    EXPECT_EQ(print(str("a(b)&<c^d\te"), kPrintXml), "a&cx28;b&cx29;&amp;&lt;c&#94;d&#9;e");
    // A list without a tag head is a list; its strings are nested.
    EXPECT_EQ(print(list(str("x y"), list(sym("i"), str("z"), nullptr), nullptr), kPrintXml), "(\"x y\" <i>z </i>)");
    // A name with a space is not a valid tag, so the list form is used although a symbol stands
    // first.
    EXPECT_EQ(print(list(sym("a b"), nullptr), kPrintXml), "(a b)");
  }));
}

TEST(Printer, HtmlAttributes) {
  ASSERT_TRUE(in_task([] {
    // In HTML an empty value leaves just the attribute name. A plain word after "#" goes unquoted
    // and is followed by an extra space, hence the two spaces before hd. A value starting with
    // "#-" loses the minus sign: "#-1" becomes "#1" in quotes. XML keeps all four values as they
    // are.
    qn_sexp* tag = with_fields("a", {{"href", "x y"}, {"empty", ""}, {"hash", "#fff"}, {"hd", "#-1"}});
    EXPECT_EQ(print(list(tag, str("t"), nullptr), kPrintHtml), "<a href=\"x y\" empty hash=fff  hd=\"#1\">t </a>");
    EXPECT_EQ(print(list(tag, nullptr), kPrintXml),
              "<a href=\"x y\" empty=\"\" hash=\"#fff\" hd=\"#-1\"/>");
    // Values that would end the attribute or open markup are escaped, and
    // only plain words keep the unquoted form.
    qn_sexp* hostile = with_fields("a", {{"href", "\"><script>&"}, {"h", "#x\" onload=y"}, {"d", "#-<i>"}});
    EXPECT_EQ(print(list(hostile, nullptr), kPrintHtml),
              "<a href=\"&quot;&gt;&lt;script&gt;&amp;\" h=\"x&quot; onload=y\" d=\"#&lt;i&gt;\">");
  }));
}

// Each level indents by one space. In list form a nested list starts a new line, and in XML text
// and closing tags get lines of their own too, so y sits two spaces deep inside b inside p.
TEST(Printer, Indentation) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* nested = list(sym("a"), list(sym("b"), nullptr), list(sym("c"), nullptr), nullptr);
    EXPECT_EQ(print(nested, kPrintIndent), "(a \n (b) \n (c))");
    qn_sexp* element = list(sym("p"), str("x"), list(sym("b"), str("y"), nullptr), nullptr);
    EXPECT_EQ(print(element, kPrintXml | kPrintIndent), "<p>\n x\n <b>\n  y\n </b>\n</p>");
  }));
}

TEST(Printer, Errors) {
  ASSERT_TRUE(in_task([] {
    // The text has no closing quote, so the reader leaves an error value as the second element.
    // Its printed form carries host, source name, line, function, code and detail, in that order.
    qn_sexp* data = read_all("^\"ab\n");
    qn_sexp* error = car(cdr(data));
    ASSERT_EQ(get_type(error), SEXP_ERROR);
    EXPECT_EQ(print(error),
              "^\n %E\n (\"reader-test-host\" \"test.qn\" 1 \"lex\" 0x80020507\n (\"unterminated text\" \"test.qn\"))");
    // Texts of an error are escaped as strings are.
    qn_sexp* odd = get_error(nullptr, 7, 0x80030806, LStr("f\"(x)"), str("a\nb"));
    EXPECT_EQ(print(odd), "^\n %E\n (\"\" \"\" 7 \"f\\\"(x)\" 0x80030806\n \"a\\nb\")");
    // Within a list the error loses its "^" prefix but keeps its line breaks.
    EXPECT_EQ(print(list(odd, nullptr)), "(\n %E\n (\"\" \"\" 7 \"f\\\"(x)\" 0x80030806\n \"a\\nb\"))");
  }));
}

TEST(Printer, OtherTypes) {
  ASSERT_TRUE(in_task([] {
    // The address changes from run to run, so only the beginning is compared; rfind with position
    // 0 tests for a prefix. The pointer below has a fixed address and can be compared whole.
    EXPECT_EQ(print(get_func_prim(nullptr, 1, nullptr, 1, 1)).rfind("[prim:0x", 0), 0u);
    EXPECT_EQ(print(get_ptr(reinterpret_cast<void*>(0x1234), nullptr)), "+PTR:1234+");
    EXPECT_EQ(print(get_env(nullptr)).rfind("+ENV:", 0), 0u);
  }));
}

// The bytes must reach the output before they are released. Afterwards the value still exists but
// its data is null, so this flag suits only a value that is printed once.
TEST(Printer, ReleasesRawData) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* raw = get_raw("xyz", 3);
    EXPECT_EQ(print(raw, kPrintRawRelease), "^#3#xyz");
    EXPECT_EQ(as_raw(raw)->data, nullptr);
  }));
}

TEST(Printer, FailedStream) {
  ASSERT_TRUE(in_task([] {
    // Closing the stream first makes the very first write fail. Both entry points report that with
    // -1, and e_print_sexp also stores an error number.
    stream* s = s_open_string_write(nullptr);
    s_close(s);
    int error = 0;
    EXPECT_EQ(e_print_sexp(s, &error, list(sym("a"), nullptr), 0), -1);
    EXPECT_EQ(error, 22);
    EXPECT_EQ(print_sexp(s, get_raw("abc", 3), 0), -1);
  }));
}

TEST(Printer, DeepNestingPrintsWithoutRecursion) {
  ASSERT_TRUE(in_task([] {
    constexpr int kDepth = 200000;
    qn_sexp* v = sym("x");
    // Every round wraps the value in one more list, giving 200000 opening and 200000 closing
    // parentheses around one x, 400001 characters in all. The innermost "(" is at index 199999,
    // where the substring below begins.
    for (int i = 0; i < kDepth; ++i) v = list(v, nullptr);
    const std::string out = print(v);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(2 * kDepth + 1));
    EXPECT_EQ(out.substr(kDepth - 1, 3), "(x)");
    // A long list is followed along its rests.
    qn_sexp* rest = nullptr;
    // This list is long but flat: 200000 digits, 199999 spaces between them and two parentheses
    // again make 400001 characters.
    for (int i = 0; i < kDepth; ++i) rest = cons(num(1), rest);
    EXPECT_EQ(print(rest).size(), static_cast<std::size_t>(2 * kDepth + 1));
  }));
}

// The result is 0 for a usable name and -1 otherwise. The empty name passes, so a caller that
// needs a real name has to test for that itself. Letters outside ASCII are accepted.
TEST(Printer, ValidTagNames) {
  ASSERT_TRUE(in_task([] {
    const char* valid[] = {"p", "svg:rect", "a-b_c.d", "?xml", "!DOCTYPE", "\xc3\xa9t\xc3\xa9", ""};
    const char* invalid[] = {"a b", "a\"", "%", "a&b", "it's", "(", ")", "+x", "a/b", "<", "a=b", ">", "a\\b", "^a"};
    for (const char* t : valid) EXPECT_EQ(check_valid_tag(LStr(t)), 0) << t;
    for (const char* t : invalid) EXPECT_EQ(check_valid_tag(LStr(t)), -1) << t;
  }));
}

}  // namespace
