// The URL parser: which text gives which record, malformed host and port
// parts, and that nothing is lost or leaked on the way.
#include "runtime/url/url.h"
#include "tests/runtime/memory/site_lookup.h"
#include "tests/runtime/url/url_test_util.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

struct parse_case {
  const char* text;
  // 0 for well-formed text, -1 for malformed text; the record is compared in both cases.
  int answer;
  const char* record;  // as describe() writes it
};

// Each row is one rule of the grammar; the table is printed by the test
// so that it can be read beside the results.
const parse_case kParseCases[] = {
    {"qnp://h/d/f", 0, "scheme=qnp host=h port=0 dir=/d/ file=f"},
    {"qnp://h:8080/@s/a/b?x#y", 0, "scheme=qnp host=h port=8080 server=s dir=/a/ file=b query=x#y"},
    {"http://h", 0, "scheme=http host=h port=80 dir=/"},
    {"qnp://h", 0, "scheme=qnp host=h port=0 dir=/"},
    {"http://h:8080", 0, "scheme=http host=h port=8080 dir=/"},
    {"http://h:0/", 0, "scheme=http host=h port=80 dir=/"},
    {"ftp://h/x", 0, "scheme=ftp host=h port=0 dir=/ file=x"},
    {"a/b", 0, "port=0 dir=a/ file=b"},
    {"/a/b/", 0, "port=0 dir=/a/b/"},
    {"file", 0, "port=0 file=file"},
    {"", 0, "port=0"},
    {"qnp:///d/f", 0, "scheme=qnp port=0 dir=/d/ file=f"},
    {"://h/x", 0, "scheme= host=h port=0 dir=/ file=x"},
    {"qnp://", 0, "port=0 dir=qnp://"},  // "://" needs something after it
    {"http://h#frag?not-a-query", 0, "scheme=http host=h port=80 dir=/ fragment=frag?not-a-query"},
    {"http://h/p?", 0, "scheme=http host=h port=80 dir=/ file=p query="},
    {"qnp://h?q", 0, "scheme=qnp host=h port=0 dir=/ query=q"},
    {"qnp://h/@s", 0, "scheme=qnp host=h port=0 dir=/ file=@s"},
    {"qnp://h/@s/", 0, "scheme=qnp host=h port=0 server=s dir=/"},
    {"qnp://h/@/x", 0, "scheme=qnp host=h port=0 server= dir=/ file=x"},
    {"/@agent/d/f", 0, "port=0 server=agent dir=/d/ file=f"},
    {"qnp://h/a://b", 0, "scheme=qnp host=h port=0 dir=/a:// file=b"},
    {"qnp://h:2147483647/", 0, "scheme=qnp host=h port=2147483647 dir=/"},
    // Malformed host and port parts keep what was read before the fault.
    {"qnp://:80/", -1, "scheme=qnp port=0"},
    {"qnp://h:/x", -1, "scheme=qnp host=h port=0"},
    {"qnp://h:80x/", -1, "scheme=qnp host=h port=80"},
    {"qnp://h:8:9/", -1, "scheme=qnp host=h port=8"},
    {"qnp://h:2147483648/", -1, "scheme=qnp host=h port=0"},
    {"qnp://h:99999999999999999999/", -1, "scheme=qnp host=h port=0"},
};

TEST(UrlParse, EachRuleOfTheGrammar) {
  in_task([] {
    for (const parse_case& c : kParseCases) {
      url_t url;
      // The ltext is gone once this statement ends, so the parts of the record must be copies and
      // not pointers into the text. Every field must also be set when the answer is -1, because
      // describe and free_url read the record either way.
      const int answer = get_url2(&url, ltext(c.text));
      EXPECT_EQ(answer, c.answer) << c.text;
      EXPECT_EQ(describe(url), c.record) << c.text;
      free_url(&url);
    }
  });
}

TEST(UrlParse, CodesBeyondAsciiPassThrough) {
  in_task([] {
    // Bit 31 is set in this code. text_of prints it as unsigned, so "{c0013021}" shows that no bit
    // was lost on the way.
    const l_char kanji = static_cast<l_char>(0xC0013021);
    url_t url;
    ASSERT_EQ(get_url2(&url, ltext(std::vector<l_char>{'q', 'n', 'p', ':', '/', '/', 0x6771, '/', kanji, '?', 0x1F600})), 0);
    EXPECT_EQ(describe(url), "scheme=qnp host={6771} port=0 dir=/ file={c0013021} query={1f600}");
    free_url(&url);
  });
}

TEST(UrlParse, NullTextIsMalformedAndLeavesAnEmptyRecord) {
  in_task([] {
    url_t url;
    // No free_url follows, since the record is expected to hold no texts at all.
    EXPECT_EQ(get_url2(&url, nullptr), -1);
    EXPECT_EQ(describe(url), "port=0");
  });
}

TEST(UrlParse, EveryPartIsChargedToTheCallerAndFreedWithTheRecord) {
  in_task([] {
    // The name and the number 7 only label the allocations; what matters is that live_bytes_at is
    // asked about the same pair that xx_get_url2 was given.
    const char* site = "url_parse_caller.c";
    for (const parse_case& c : kParseCases) {
      url_t url;
      // The answer is not looked at here: rows that fail half-way must bring the count back to
      // zero just like the others.
      xx_get_url2(&url, ltext(c.text), site, 7);
      free_url(&url);
      EXPECT_EQ(live_bytes_at(site, 7), 0) << c.text;
    }
    url_t url;
    ASSERT_EQ(xx_get_url2(&url, ltext("qnp://h:1/@s/d/f?q"), site, 7), 0);
    // Shows that the parts really are charged to this site. Without it, the zero checks above
    // would also hold for a parser that charged its memory elsewhere.
    EXPECT_GT(live_bytes_at(site, 7), 0);
    free_url(&url);
    // Only the texts are cleared; the port keeps its value after free_url.
    EXPECT_EQ(describe(url), "port=1") << "free_url clears the texts it freed";
  });
}

TEST(UrlParse, ArbitraryTextNeverCrashesNorLeaks) {
  in_task([] {
    // Texts drawn from the characters the grammar cares about.
    const char alphabet[] = ":/?#@.0123456789ahq";
    // A fixed seed gives the same 20000 texts on each run, so a failing text can be met again. The
    // arithmetic is unsigned and wraps modulo 2^32.
    std::uint32_t seed = 12345;
    const char* site = "url_parse_noise.c";
    for (int round = 0; round < 20000; ++round) {
      std::string text;
      seed = seed * 1103515245u + 12345u;
      // The cast applies before the remainder. The shifted seed is at most 65535, so it stays
      // non-negative as an int and the length is 0 to 13, which includes the empty text.
      const int length = static_cast<int>(seed >> 16) % 14;
      for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The size less one leaves out the terminating zero of the array; picking it would put a
        // zero code inside the text and end it early.
        text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
      }
      url_t url;
      const int answer = xx_get_url2(&url, ltext(text), site, 1);
      EXPECT_TRUE(answer == 0 || answer == -1) << text;
      free_url(&url);
    }
    // Checked once after all rounds: a leak in any of them stays in the sum, though the message
    // cannot say which text caused it.
    EXPECT_EQ(live_bytes_at(site, 1), 0);
  });
}

}  // namespace
}  // namespace keldar_test
