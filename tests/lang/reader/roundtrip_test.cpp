// print -> read -> print is byte-identical, and the value read back has the
// structure of the value printed, over a corpus with error atoms, raw
// blocks, symbols with fields, units, strings with every escape and
// non-ASCII text, in list form and XML form and in several encodings.
#include "tests/lang/reader/reader_support.h"

#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/charset/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using reader_test::dump;
using reader_test::in_task;
using reader_test::LStr;
using reader_test::print;
using reader_test::read_all;

// The XML text mark is not kept by a value printed in list form. A
// character of another set travels through a Unicode encoding as its
// Unicode character (and a Unicode character through a Japanese one as its
// JIS code), so codes are compared as the Unicode characters they stand for.
std::string structure(qn_sexp* v) {
  std::string d = dump(v);
  for (std::size_t at = d.find("str:t\""); at != std::string::npos; at = d.find("str:t\"", at)) d.erase(at + 4, 1);
  for (std::size_t at = d.find("\\u{"); at != std::string::npos; at = d.find("\\u{", at + 1)) {
    const std::size_t end = d.find('}', at);
    if (end == std::string::npos) break;
    const l_char code = static_cast<l_char>(std::stoul(d.substr(at + 3, end - at - 3), nullptr, 16));
    const l_char unicode = code < 0 ? code_convert(code, 0) : code;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(unicode != LC_NONE ? unicode : code));
    d.replace(at + 3, end - at - 3, hex);
  }
  return d;
}

const char kListCorpus[] =
    "(a \"b c\" 12km -7 0 2.5 -0.125m 1500.5km 12m^2 3dot/mm 0x1F 1.5e3 -9223372036854775807)\n"
    "12m^2 2.5m^2 7 -3.25\n"
    "^[sym a=\"1\" b=\"q\\\"uo\\\\te &amp; &lt; tab\\t nl\\n\" c=\"\"]\n"
    "^\"every escape: \\\" \\\\ \\n \\t &amp; &lt; ( ) ^ ; # done\"\n"
    "(#7#ab#\"\n(x y . z) 'q ('r s) \"\" ^x #0#)\n"
    "^\"\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x98\x80 \xc3\xbc" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xc2\xa9\"\n"
    "(nested (deeper (deepest \"x\" . 3)) [f k=\"v\"] ^y)\n"
    "<p class=\"c\">words of text 12cm <b>bold</b> 2.5</p>\n"
    "^\n %E\n (\"site\" \"file.qn\" 12 \"fn\" 0x80020507\n (\"message\" 3 (nested list)))\n";

// Values that text can hardly write: errors with odd texts and nested
// errors, raw blocks of every byte, texts of other code blocks.
std::vector<qn_sexp*> built_corpus() {
  std::vector<qn_sexp*> out;
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  out.push_back(get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  out.push_back(list(get_raw("#3#\"", 4), n_get_symbol("after"), nullptr));
  qn_sexp* inner = get_error(nullptr, 3, 0x80030806, LStr("car"), list(n_get_string("type missmatch in parameter"), nullptr));
  qn_sexp* outer = get_error(nullptr, 9, 0x80011608, LStr("Break \"(x)\"\n\xc3\xa9"),
                             list(n_get_string("with \"quotes\" and \\"), inner, get_raw("()", 2),
                                  get_integer(5, LStr("px")), nullptr));
  as_error(outer)->site = reinterpret_cast<l_char*>(heap_copy_lstr(LStr("host (a)")));
  out.push_back(outer);
  out.push_back(list(outer, inner, nullptr));
  const l_char jis[] = {make_jis0208(0x24, 0x22), make_jis0208(0x30, 0x21), 'x', 0};
  out.push_back(get_string(jis));
  // Units an XML word would cut at their "^".
  out.push_back(get_integer(12, LStr("m^2")));
  out.push_back(get_floating(2.5, LStr("m^2")));
  out.push_back(list(get_string(jis), get_floating(0.1, nullptr), get_floating(-1e20, LStr("m")), nullptr));
  return out;
}

std::vector<qn_sexp*> corpus() {
  std::vector<qn_sexp*> out;
  for (qn_sexp* rest = read_all(kListCorpus); get_type(rest) == SEXP_PAIR; rest = cdr(rest)) out.push_back(car(rest));
  for (qn_sexp* v : built_corpus()) out.push_back(v);
  return out;
}

struct encoding {
  const char* name;
  code_manager* cm;
};

void check_round_trip(const std::vector<qn_sexp*>& values, std::uint32_t flags, code_manager* cm, const char* name) {
  for (qn_sexp* v : values) {
    const std::string first = print(v, flags, cm);
    qn_sexp* data = read_all(first, kReaderDefaultFlags, cm);
    ASSERT_EQ(get_type(data), SEXP_PAIR) << name << ": " << first;
    EXPECT_EQ(get_type(cdr(data)), SEXP_NULL) << name << ": one datum for " << first;
    qn_sexp* back = car(data);
    EXPECT_EQ(print(back, flags, cm), first) << name;
    EXPECT_EQ(structure(back), structure(v)) << name << ": " << first;
  }
}

TEST(RoundTrip, ListFormInEveryEncoding) {
  ASSERT_TRUE(in_task([] {
    const std::vector<qn_sexp*> values = corpus();
    ASSERT_GE(values.size(), 14u);
    const encoding encodings[] = {{"UTF-8", &utf8_cm}, {"EUC-JP", &euc_cm},   {"Shift-JIS", &sjis_cm},
                                  {"JIS", &jis_cm},     {"UTF-16", &utf16_cm}, {"UCS-4", &ucs4_cm}};
    for (const encoding& e : encodings) check_round_trip(values, 0, e.cm, e.name);
  }));
}

TEST(RoundTrip, XmlForm) {
  ASSERT_TRUE(in_task([] {
    const char document[] =
        "<doc version=\"1\"><item id=\"a1\" kind=\"x\">first words here</item><item id=\"b2\"/>"
        "text 12cm 2.5 -3 3000000000 <b>x<i>y</i></b><?pi a=\"b\"?></doc>";
    std::vector<qn_sexp*> values;
    values.push_back(car(read_all(document)));
    for (qn_sexp* v : corpus()) values.push_back(list(n_get_symbol("wrap"), v, nullptr));
    check_round_trip(values, kPrintXml, &utf8_cm, "XML");
    check_round_trip(values, kPrintXml | kPrintIndent, &utf8_cm, "XML indented");
  }));
}

TEST(RoundTrip, CarriageReturnReadsBackAsLineFeed) {
  ASSERT_TRUE(in_task([] {
    const l_char text[] = {'a', '\r', 'b', 0};
    const std::string first = print(get_string(text));
    EXPECT_EQ(first, "^\"a\\nb\"");
    EXPECT_EQ(dump(car(read_all(first))), "str:\"a\\nb\"");
  }));
}

TEST(RoundTrip, ErrorsReadBackWithAllTheirFields) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* e = get_error(nullptr, 42, 0x80040503, LStr("SetLocalHostName"), n_get_string("cannot set"));
    as_error(e)->site = heap_copy_lstr(LStr("site \"1\""));
    as_error(e)->file = heap_copy_lstr(LStr("dir/f (copy).qn"));
    qn_sexp* back = car(read_all(print(e)));
    ASSERT_EQ(get_type(back), SEXP_ERROR);
    auto* r = as_error(back);
    EXPECT_EQ(reader_test::utf8(r->site), "site \"1\"");
    EXPECT_EQ(reader_test::utf8(r->file), "dir/f (copy).qn");
    EXPECT_EQ(r->error_line, 42);
    EXPECT_EQ(reader_test::utf8(r->function_name), "SetLocalHostName");
    EXPECT_EQ(r->code, 0x80040503u);
    EXPECT_EQ(dump(r->detail), "str:\"cannot set\"");
  }));
}

}  // namespace
