// Copying and freeing records, well-known ports, host address records,
// rectangles and the completion of hosts with the local domain.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/host_addr.h"
#include "runtime/url/host_services.h"
#include "runtime/url/url.h"
#include "runtime/url/vrect.h"
#include "tests/runtime/memory/site_lookup.h"
#include "tests/runtime/url/url_test_util.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

TEST(UrlRecord, CopiesAreDeepAndFreeIndependently) {
  in_task([] {
    url_t source;
    ASSERT_EQ(get_url2(&source, ltext("qnp://h:9/@s/d/f?q")), 0);
    // Parsing this text fills neither extra field, so both are set by hand. With them, each text
    // field but the fragment takes part in the copy.
    source.extra1 = ll_copy_str(ltext("one"));
    source.extra2 = ll_copy_str(ltext("two"));
    url_t copy;
    copy_url(&copy, &source);
    EXPECT_EQ(describe(copy), describe(source));
    EXPECT_NE(copy.host, source.host);
    EXPECT_NE(copy.extra2, source.extra2);
    // The source goes first and the copy is read afterwards, so a text shared between the two
    // would be read after it was freed.
    free_url(&source);
    EXPECT_EQ(describe(copy), "scheme=qnp host=h port=9 server=s dir=/d/ file=f query=q extra1=one extra2=two");
    free_url(&copy);
  });
}

TEST(UrlRecord, ZeroClearsAllTenWords) {
  url_t url;
  // A non-zero fill makes sure that the zeros found below were written by zero_url; the loop then
  // looks at each byte, padding included.
  std::memset(&url, 0xAB, sizeof url);
  zero_url(&url);
  const auto* words = reinterpret_cast<const unsigned char*>(&url);
  for (std::size_t i = 0; i < sizeof url; ++i) ASSERT_EQ(words[i], 0) << i;
}

TEST(UrlRecord, SeekPtrFindsTheEnd) {
  const ltext text("abc");
  EXPECT_EQ(seek_ptr(text.get()), text.get() + 3);
  EXPECT_EQ(*seek_ptr(text.get()), 0);
}

// Two answers must be kept apart: 0 means that the scheme is in the table but names no port, -1
// that it is not in the table. Names match whole and case counts, so "httpx" and "HTTP" are both
// unknown.
TEST(UrlRecord, WellKnownPorts) {
  EXPECT_EQ(get_wkp(ltext("http")), 80);
  EXPECT_EQ(get_wkp(ltext("qnp")), 0);
  EXPECT_EQ(get_wkp(ltext("ftp")), -1);
  EXPECT_EQ(get_wkp(ltext("")), -1) << "the table's end is no entry";
  EXPECT_EQ(get_wkp(ltext("HTTP")), -1);
  EXPECT_EQ(get_wkp(ltext("httpx")), -1);
  EXPECT_EQ(get_wkp(nullptr), -1);
}

TEST(HostAddr, Ipv4FirstOctetFirstAndZeroIsEmpty) {
  host_addr a;
  getHA_v4(&a, 0x7F000001);
  EXPECT_EQ(a.kind, kHostAddrIPv4);
  EXPECT_EQ(a.length, 4);
  EXPECT_EQ(a.address[0], 127);
  EXPECT_EQ(a.address[3], 1);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(a.address[i], 0);
  host_addr empty;
  // The garbage fill makes the call itself responsible for the empty kind and length.
  std::memset(&empty, 0xAB, sizeof empty);
  getHA_v4(&empty, 0);
  EXPECT_EQ(empty.kind, kHostAddrNone);
  EXPECT_EQ(empty.length, 0);
  EXPECT_NE(cmp_HA(a, empty), 0);
}

TEST(Vrect, UnionAndEmptyTarget) {
  // Emptiness is judged before the union is taken. For {5, 5, 2, 9} and {1, 2, 3, 4}, plain minima
  // and maxima would give {1, 2, 3, 9}; since 5 >= 2 marks the target as empty, the other
  // rectangle replaces it entirely.
  struct {
    vrect into;
    vrect other;
    vrect result;
  } const cases[] = {
      {{0, 0, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},          // empty: becomes the other
      {{5, 5, 2, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},          // x0 >= x1 is empty
      {{0, 0, 10, 10}, {5, -5, 20, 8}, {0, -5, 20, 10}},   // union
      {{0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}},      // inside
  };
  for (const auto& c : cases) {
    // marge_vrect writes its result into the first argument, so it works on a copy of the constant
    // row.
    vrect r = c.into;
    marge_vrect(&r, &c.other);
    EXPECT_EQ(r.x0, c.result.x0);
    EXPECT_EQ(r.y0, c.result.y0);
    EXPECT_EQ(r.x1, c.result.x1);
    EXPECT_EQ(r.y1, c.result.y1);
  }
}

const char* local_domain_ab() { return "A.B"; }

// Installs a local domain of "A.B" for each test and puts the earlier services back afterwards.
// The setting outlives a single test, so without TearDown the domain would still be there for
// UrlRegulationWithoutDomain.
class UrlRegulation : public testing::Test {
 protected:
  void SetUp() override {
    // Starting from the defaults keeps every other service as it was; only the domain is replaced.
    url_host_services services = default_url_host_services();
    services.local_domain = &local_domain_ab;
    saved_ = set_url_host_services(services);
  }
  void TearDown() override { set_url_host_services(saved_); }

 private:
  url_host_services saved_{};
};

std::string regulated(const char* text) {
  l_char* answer = url_regulation(ltext(text));
  std::string result = text_of(answer);
  d_f_ree(answer);
  return result;
}

TEST_F(UrlRegulation, HostsAreCompletedWithTheLocalDomain) {
  in_task([] {
    // A host without a dot gets the whole domain: "H" becomes "H.A.B". If its tail is already a
    // leading label of the domain, only the rest is added: "H.A" gains ".B". Labels are compared
    // whole, which is why "H.AB" stays as it is.
    struct {
      const char* text;
      const char* result;
    } const cases[] = {
        {"qnp://H/d/f", "qnp://H.A.B/d/f"},
        {"qnp://H.A/d/f", "qnp://H.A.B/d/f"},
        {"qnp://H.C/d/f", "qnp://H.C/d/f"},        // C is no leading label of A.B
        {"qnp://H.A.B/d/f", "qnp://H.A.B/d/f"},    // already complete
        {"qnp://H.AB/x", "qnp://H.AB/x"},          // "AB" is not the label "A"
        {"http://H:8080/x?q", "http://H.A.B:8080/x?q"},
        {"/d/f", "/d/f"},                          // no host
        {"qnp:///d/f", "qnp:///d/f"},
        {"qnp://:1/", "qnp://:1/"},                // malformed: the input unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(regulated(c.text), c.result) << c.text;
  });
}

TEST(UrlRegulationWithoutDomain, AnswersACopy) {
  in_task([] {
    const ltext text("qnp://H/d/f");
    l_char* answer = url_regulation(text);
    // Even an unchanged URL must come back as a block of its own, because the caller frees the
    // answer.
    EXPECT_NE(answer, text.get());
    EXPECT_EQ(text_of(answer), "qnp://H/d/f");
    d_f_ree(answer);
  });
}

}  // namespace
}  // namespace keldar_test
