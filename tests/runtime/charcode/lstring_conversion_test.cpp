// Conversions whose results live in the calling task's release ring or in
// the literal cache, and the debug-allocated copies.
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/lstring.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr l_char code(std::uint32_t c) { return static_cast<l_char>(c); }

// Leaves out the terminating zero, so results compare with plain lists of codes. The pointer must
// not be null.
std::vector<l_char> codes_of(const l_char* l) { return std::vector<l_char>(l, l + l_strlen(l)); }

// The harness is obtained before the code managers are registered, and both happen once for the
// whole suite.
class LStringConversion : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keldar_test::RuntimeHarness::get();
    init_longchar();
  }
  // Results of these conversions live in the release ring of the calling task, so each test body
  // has to run inside a runtime task and not on the test's own thread of control.
  void run(std::function<void()> body) {
    ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task(std::move(body)));
  }
};

TEST_F(LStringConversion, ByteTextToLString) {
  run([] {
    EXPECT_EQ(_l_string_1(std_cm, nullptr), nullptr);
    // std_cm is Shift-JIS: 0x82 0xA0 is one pair, and 0xB1 alone is a half-width katakana that
    // becomes its full-width code.
    const l_char* l = _l_string_1(std_cm, "a\x82\xA0\xB1");
    EXPECT_EQ(codes_of(l), (std::vector<l_char>{'a', code(0xC0012422), code(0xC0012522)}));
    EXPECT_EQ(l_strlen(_l_string_1(&utf8_cm, "")), 0);
  });
}

TEST_F(LStringConversion, LiteralsAreConvertedOnce) {
  run([] {
    // Two static arrays are sure to have different addresses, while the compiler may merge two
    // equal literals. The test needs that difference: the cache goes by address and code manager,
    // not by the text.
    static const char literal[] = "literal text";
    static const char same_text[] = "literal text";
    const l_char* first = _l_string_2(std_cm, literal);
    EXPECT_EQ(_l_string_2(std_cm, literal), first);
    EXPECT_NE(_l_string_2(std_cm, same_text), first);
    EXPECT_EQ(l_strcmp(_l_string_2(std_cm, same_text), first), 0);
    EXPECT_NE(_l_string_2(&utf8_cm, literal), first);
    EXPECT_EQ(_l_string_2(std_cm, nullptr), nullptr);
    // Survives many further conversions by the same task.
    for (int i = 0; i < 200; ++i) _l_string_1(std_cm, "churn the release ring");
    // The 200 conversions above would have pushed a ring entry out; the cached string must still
    // hold its text.
    EXPECT_EQ(codes_of(first), codes_of(_l_string_1(std_cm, "literal text")));
  });
}

// The buffer keeps one address while its text changes. Were it cached like a literal, the second
// and third rounds would get n0 back instead of n1 and n2.
TEST_F(LStringConversion, ChooserNeverCachesChangingText) {
  run([] {
    char buffer[16];
    std::vector<const l_char*> results;
    for (int i = 0; i < 3; ++i) {
      std::snprintf(buffer, sizeof buffer, "n%d", i);
      const l_char* l = to_l_string(std_cm, buffer);
      EXPECT_EQ(codes_of(l), (std::vector<l_char>{'n', '0' + i}));
    }
    // A literal gives its text; with optimisation it also comes from the cache.
    EXPECT_EQ(codes_of(to_l_string(std_cm, "lit")), (std::vector<l_char>{'l', 'i', 't'}));
  });
}

TEST_F(LStringConversion, UnencodableCharactersAreEscaped) {
  run([] {
    EXPECT_EQ(n_string(std_cm, nullptr), nullptr);
    const l_char e_acute[] = {'x', 0xE9, 'y', 0};
    EXPECT_STREQ(n_string(&sjis_cm, e_acute), "x&Cxe9;y");
    const l_char mac_roman[] = {code(0xE0004A41), 0};
    EXPECT_STREQ(n_string(&sjis_cm, mac_roman), "&Cxe0004a41;");
    const l_char mixed[] = {'a', code(0xC0012422), 'b', 0};
    EXPECT_STREQ(n_string(&jis_cm, mixed), "a\x1b$B$\"\x1b(Jb");
    // JIS output that mixes ASCII and kanji mode decodes back to the codes it came from.
    EXPECT_EQ(codes_of(_l_string_1(&jis_cm, n_string(&jis_cm, mixed))), codes_of(mixed));
  });
}

TEST_F(LStringConversion, LongTextGrowsTheOutput) {
  run([] {
    // UCS-4 takes 8 bytes for the first code, more than the first guess.
    std::vector<l_char> text(10000, code(0xC0012422));
    text.push_back(0);
    // Each kana takes two bytes in Shift-JIS, so 10000 codes give 20000 bytes.
    const char* sjis = n_string(&sjis_cm, text.data());
    EXPECT_EQ(std::strlen(sjis), 20000u);
    // A code of a set without a table has no Unicode character: escaped.
    std::vector<l_char> escaped(3000, code(0xE0009912));
    escaped.push_back(0);
    // Each escape, &Cxe0009912;, is 12 characters long, far more than a UTF-8 character needs, so
    // the output buffer has to grow.
    EXPECT_EQ(std::strlen(n_string(&utf8_cm, escaped.data())), 3000u * 12);
    EXPECT_EQ(codes_of(_l_string_1(&sjis_cm, sjis)), std::vector<l_char>(10000, code(0xC0012422)));
  });
}

// Unlike the ring and cache results, these copies stay until the caller frees them with d_f_ree.
// Null input gives null, with nothing to free.
TEST_F(LStringConversion, CopiesAreTheCallersOwn) {
  run([] {
    EXPECT_EQ(ll_copy_str(nullptr), nullptr);
    EXPECT_EQ(copy_str(nullptr), nullptr);
    const l_char* l = _l_string_1(std_cm, "abc");
    l_char* copy = ll_copy_str(l);
    EXPECT_NE(copy, l);
    EXPECT_EQ(l_strcmp(copy, l), 0);
    d_f_ree(copy);

    // The kana passes from Shift-JIS to internal codes and out as EUC-JP, which shows that source
    // and target managers are independent.
    char* bytes = ln_copy_str(&euc_cm, _l_string_1(&sjis_cm, "\x82\xA0"));
    EXPECT_STREQ(bytes, "\xA4\xA2");
    d_f_ree(bytes);

    l_char* from_text = nl_copy_str(std_cm, "\x88\x9F");
    EXPECT_EQ(codes_of(from_text), (std::vector<l_char>{code(0xC0013021)}));
    d_f_ree(from_text);
    l_char* from_literal = _xx_nl_copy_str_2(std_cm, "lit", __FILE__, __LINE__);
    // Even for a literal the caller gets a block of its own. Returning the cached string here
    // would make the d_f_ree below destroy an entry that others still use.
    EXPECT_NE(from_literal, _l_string_2(std_cm, "lit"));
    d_f_ree(from_literal);

    char* text = copy_str("text");
    EXPECT_STREQ(text, "text");
    d_f_ree(text);
  });
}

}  // namespace
