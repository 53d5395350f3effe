// Host comparisons and the URL comparisons built on them, against a fake
// site and name service.
#include "runtime/url/host_compare.h"
#include "runtime/url/host_services.h"
#include "runtime/url/url.h"
#include "tests/runtime/url/url_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

host_addr v4(std::uint32_t address) {
  host_addr out;
  getHA_v4(&out, address);
  return out;
}

constexpr std::uint32_t kSiteIp = 0x0A000005;  // 10.0.0.5

// The names this fake resolver knows; the rest do not resolve.
std::map<std::string, std::vector<std::uint32_t>>& names() {
  static std::map<std::string, std::vector<std::uint32_t>> table;
  return table;
}
// Counts every look-up, failed ones too, so tests can show that an answer came without the
// resolver.
int resolve_calls = 0;

const l_char* fake_site_name() {
  static const ltext site("viewer");
  return site;
}
void fake_site_address(host_addr* out) { getHA_v4(out, kSiteIp); }
// Returns -1 for an unknown name, otherwise the number of addresses written. Addresses beyond
// `capacity` are dropped: "alpha" with room for one gives 1 and only 10.0.0.1.
int fake_resolve(const char* name, host_addr* out, int capacity) {
  ++resolve_calls;
  auto found = names().find(name);
  if (found == names().end()) return -1;
  int n = 0;
  for (std::uint32_t address : found->second) {
    if (n < capacity) out[n++] = v4(address);
  }
  return n;
}
const char* no_domain() { return nullptr; }

class HostCompare : public testing::Test {
 protected:
  void SetUp() override {
    names() = {{"viewer", {kSiteIp}},
               {"alpha", {0x0A000001, 0x0A000002}},
               {"alpha-alias", {0x0A000002}},
               {"beta", {0x0A000003}},
               {"localhost", {0x7F000001}}};
    resolve_calls = 0;
    saved_ = set_url_host_services({&fake_site_name, &fake_site_address, &fake_resolve, &no_domain});
  }
  // The services are global to the process; without this, later tests would go on using the fakes.
  void TearDown() override { set_url_host_services(saved_); }

 private:
  url_host_services saved_{};
};

TEST_F(HostCompare, AddressesAloneCompareByKindLengthAndBytes) {
  const host_addr a = v4(0x0A000001);
  const host_addr b = v4(0x0A000002);
  host_addr a_with_noise = a;
  // An IPv4 address fills four bytes, so byte 10 lies past the part that counts.
  a_with_noise.address[10] = 0xFF;  // beyond the length: not compared
  EXPECT_EQ(hostcmp(nullptr, &a, nullptr, &a), 0);
  EXPECT_EQ(hostcmp(nullptr, &a, nullptr, &a_with_noise), 0);
  EXPECT_EQ(hostcmp(nullptr, &a, nullptr, &b), 1);
  EXPECT_EQ(resolve_calls, 0);
}

TEST_F(HostCompare, NamesCompareByTextThenByAnySharedAddress) {
  in_task([] {
    // The zero address stands for no address given, which leaves the names to decide.
    const host_addr none = v4(0);
    struct {
      const char* name1;
      const char* name2;
      int answer;
    } const cases[] = {
        {"alpha", "alpha", 0},        {"alpha", "alpha-alias", 0}, {"alpha", "beta", 1},
        {"alpha", "unknown", -1},     {"unknown", "alpha", -1},    {"unknown", "unknown", 0},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(hostcmp(c.name1, &none, c.name2, &none), c.answer) << c.name1 << " " << c.name2;
    }
  });
  // By row: 0 for the equal text, 2 each for the alias, "beta" and "alpha" against "unknown", 1
  // when "unknown" comes first, and 0 for the last equal text, 7 in all.
  EXPECT_EQ(resolve_calls, 7) << "equal texts need no look-up; a first unresolvable name ends it";
}

TEST_F(HostCompare, ANameAgainstAnAddress) {
  in_task([] {
    const host_addr site = v4(kSiteIp);
    const host_addr alpha2 = v4(0x0A000002);
    const host_addr other = v4(0x0A0000FF);
    EXPECT_EQ(hostcmp("viewer", nullptr, nullptr, &site), 0) << "this site's name and address";
    EXPECT_EQ(localhostcmp(&site, "viewer"), 0);
    EXPECT_EQ(localhostcmp(&site, "alpha"), 1);
    EXPECT_EQ(localhostcmp(&alpha2, "viewer"), 1);
    EXPECT_EQ(hostcmp("alpha", nullptr, nullptr, &alpha2), 0);
    EXPECT_EQ(hostcmp(nullptr, &alpha2, "alpha", nullptr), 0);
    // The name resolves but has no such address, which gives 1; a name that does not resolve gives
    // -1, so callers can tell "different" from "not known".
    EXPECT_EQ(hostcmp("alpha", nullptr, nullptr, &other), 1);
    EXPECT_EQ(hostcmp("unknown", nullptr, nullptr, &other), -1);
  });
}

TEST_F(HostCompare, ThisSitesNameNeedsNoLookUp) {
  in_task([] {
    // With an empty table any look-up would fail, so the 0 can only come from the site's own name
    // and address.
    names().clear();
    const host_addr site = v4(kSiteIp);
    EXPECT_EQ(hostcmp("viewer", nullptr, nullptr, &site), 0);
  });
  EXPECT_EQ(resolve_calls, 0);
}

TEST_F(HostCompare, MissingServerHostsStandForThisSite) {
  in_task([] {
    // A null host is taken as "viewer", this site: it equals that name and another null, and
    // differs from "beta".
    EXPECT_EQ(_cmp_server(nullptr, nullptr), 0);
    EXPECT_EQ(_cmp_server(ltext("viewer"), nullptr), 0);
    EXPECT_EQ(_cmp_server(nullptr, ltext("viewer")), 0);
    EXPECT_EQ(_cmp_server(nullptr, ltext("beta")), 1);
    EXPECT_EQ(_cmp_server(ltext("alpha"), ltext("alpha-alias")), 0);
    EXPECT_EQ(_cmp_server(ltext("alpha"), ltext("unknown")), -1);
  });
}

TEST_F(HostCompare, UrlsCompareSchemeHostPortDirectoryAndFile) {
  in_task([] {
    struct {
      const char* a;
      const char* b;
      // Expected from url_cmp, which accepts two names of one host; by_text is for url_cmp_str,
      // which wants the same host text. The alias row separates them, with 0 against -1. Both
      // report any difference as -1, never the 1 that hostcmp uses.
      int by_host;
      int by_text;
    } const cases[] = {
        {"qnp://alpha/d/f", "qnp://alpha/d/f", 0, 0},
        {"qnp://alpha/d/f", "qnp://alpha-alias/d/f", 0, -1},
        {"qnp://alpha/d/f?q", "qnp://alpha/d/f#x", 0, 0},  // query and fragment do not count
        {"qnp://alpha/@s/d/f", "qnp://alpha/d/f", 0, 0},   // nor does the server
        {"qnp://alpha/d/f", "qnp://beta/d/f", -1, -1},
        {"qnp://alpha/d/f", "qnp://unknown/d/f", -1, -1},  // unresolvable counts as different
        {"qnp://alpha/d/f", "http://alpha/d/f", -1, -1},
        {"qnp://alpha:1/d/f", "qnp://alpha:2/d/f", -1, -1},
        {"qnp://alpha/d/f", "qnp://alpha/e/f", -1, -1},
        {"qnp://alpha/d/f", "qnp://alpha/d/g", -1, -1},
        {"qnp://alpha/d/", "qnp://alpha/d/f", -1, -1},
        {"qnp:///d/f", "qnp:///d/f", 0, 0},
        {"qnp:///d/f", "qnp://localhost/d/f", -1, -1},
    };
    for (const auto& c : cases) {
      url_t a;
      url_t b;
      get_url2(&a, ltext(c.a));
      get_url2(&b, ltext(c.b));
      EXPECT_EQ(url_cmp(&a, &b), c.by_host) << c.a << " " << c.b;
      EXPECT_EQ(url_cmp_str(&a, &b), c.by_text) << c.a << " " << c.b;
      // get_url2 fills both URLs afresh for each row, so both are freed before the next.
      free_url(&a);
      free_url(&b);
    }
  });
}

// -1 means only "different" and gives no order: a text against null yields it whichever side the
// null is on. Null equals null, and "ab" differs from "abc" although it is its beginning.
TEST(TextCompare, NullsAndTexts) {
  EXPECT_EQ(_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(_cmp(ltext("a"), nullptr), -1);
  EXPECT_EQ(_cmp(nullptr, ltext("")), -1);
  EXPECT_EQ(_cmp(ltext("ab"), ltext("ab")), 0);
  EXPECT_EQ(_cmp(ltext("ab"), ltext("abc")), -1);
}

}  // namespace
}  // namespace keldar_test
