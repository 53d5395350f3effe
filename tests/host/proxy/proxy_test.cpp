// The proxy setting: which route each host gets, per-host exceptions, and
// that an answer outlives the setting it came from.
#include "host/proxy.h"
#include "runtime/url/host_services.h"
#include "tests/runtime/memory/site_lookup.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using keldar_test::RuntimeHarness;

const l_char* site_name_viewer() {
  static const l_char name[] = {'v', 'i', 'e', 'w', 'e', 'r', 0};
  return name;
}
// The address is a number with the first part in the top byte: 0x0A000005 is 10.0.0.5.
void site_address_10_0_0_5(host_addr* out) { getHA_v4(out, 0x0A000005); }

class Proxy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RuntimeHarness::get();
    init_proxy();
  }
  void SetUp() override {
    // Starts from the defaults, so only the site's name and address differ from the usual
    // services.
    url_host_services services = default_url_host_services();
    services.site_name = &site_name_viewer;
    services.site_address = &site_address_10_0_0_5;
    saved_ = set_url_host_services(services);
    // Choosing kNoProxy also drops the exceptions, so nothing an earlier test added reaches the
    // next one.
    run([] { set_proxy(kNoProxy, nullptr, 0); });
  }
  void TearDown() override { set_url_host_services(saved_); }

  static void run(std::function<void()> body) { ASSERT_TRUE(RuntimeHarness::get().run_task(std::move(body))); }

 private:
  url_host_services saved_{};
};

// Gives the mode's name, followed by host and port if the answer has a proxy host, as in
// "HTTPProxy px:8080". The text is a copy, so the answer can be freed before returning.
std::string route(const char* host) {
  proxy_answer answer;
  check_proxy(&answer, host);
  std::string text = type_chr[answer.mode];
  if (answer.proxy_host != nullptr) text += std::string(" ") + answer.proxy_host + ":" + std::to_string(answer.proxy_port);
  EXPECT_EQ(answer.list, nullptr);
  free_proxy_answer(&answer);
  return text;
}

std::vector<std::string> listed_exceptions() {
  proxy_setting setting;
  // The walk goes over a private copy of the setting, which must be freed. The strings in the list
  // do not point into it.
  copy_proxy_setting(&setting);
  std::vector<std::string> list;
  for (const server_node* node = setting.exceptions; node != nullptr; node = node->next) {
    list.push_back(std::string(node->host) + "=" + type_chr[node->mode]);
  }
  free_proxy_setting(&setting);
  return list;
}

TEST_F(Proxy, ModeChoiceAndPerHostExceptions) {
  run([] {
    struct setting_step {
      const char* label;
      void (*apply)();
    };
    // The steps build on each other without a reset between them, so their order matters. Each one
    // matches the row of the same index in expected, and each host a column.
    const setting_step steps[] = {
        {"NoProxy", [] { set_proxy(kNoProxy, nullptr, 0); }},
        {"HTTPProxy px:8080 + inner=QNoHTTP, direct=NoProxy, localhost=QNoHTTP",
         [] {
           set_proxy(kHTTPProxy, "px", 8080);
           set_direct_access(kQNoHTTP, "inner");
           set_direct_access(kNoProxy, "direct");
           set_direct_access(kQNoHTTP, "localhost");
         }},
        {"then QNoHTTP (exceptions dropped)", [] { set_proxy(kQNoHTTP, nullptr, 0); }},
        {"then inner=NoProxy", [] { set_direct_access(kNoProxy, "inner"); }},
        {"then NativeProxy (refused)", [] { EXPECT_EQ(set_proxy(kNativeProxy, "np", 1), -1); }},
        {"then HTTPProxy px2:3128 (exceptions kept)", [] { set_proxy(kHTTPProxy, "px2", 3128); }},
    };
    const char* const hosts[] = {"localhost", "127.0.0.1", "viewer", "10.0.0.5", "inner", "direct", "far"};
    // The first four hosts are the local machine and the site itself. They stay at NoProxy in
    // every row, even in the second, where localhost has an exception asking for QNoHTTP.
    const char* const expected[][7] = {
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy"},
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "QNoHTTP", "NoProxy", "HTTPProxy px:8080"},
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "QNoHTTP", "QNoHTTP", "QNoHTTP"},
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy", "QNoHTTP", "QNoHTTP"},
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy", "QNoHTTP", "QNoHTTP"},
        {"NoProxy", "NoProxy", "NoProxy", "NoProxy", "NoProxy", "HTTPProxy px2:3128", "HTTPProxy px2:3128"},
    };
    for (std::size_t s = 0; s < std::size(steps); ++s) {
      steps[s].apply();
      // For example, inner gets its NoProxy exception in the fourth step and keeps it through the
      // sixth, while direct lost its own in the third and so follows px2:3128. The refused fifth
      // step leaves its row equal to the fourth.
      for (std::size_t h = 0; h < std::size(hosts); ++h) {
        const std::string answer = route(hosts[h]);
        EXPECT_EQ(answer, expected[s][h]) << steps[s].label << " / " << hosts[h];
      }
    }
  });
}

TEST_F(Proxy, ExceptionsAreListedInTheOrderAddedAndChangedInPlace) {
  run([] {
    set_proxy(kHTTPProxy, "px", 8080);
    set_direct_access(kNoProxy, "a");
    set_direct_access(kQNoHTTP, "b");
    set_direct_access(kNoProxy, "c");
    set_direct_access(kQNoHTTP, "a");  // changes a, adds nothing
    // An exception can be only kNoProxy or kQNoHTTP. The two refused calls must leave no entry for
    // d in the list.
    EXPECT_EQ(set_direct_access(kHTTPProxy, "d"), -1);
    EXPECT_EQ(set_direct_access(kNativeProxy, "d"), -1);
    EXPECT_EQ(listed_exceptions(), (std::vector<std::string>{"a=QNoHTTP", "b=QNoHTTP", "c=NoProxy"}));
    proxy_setting setting;
    copy_proxy_setting(&setting);
    EXPECT_EQ(setting.mode, kHTTPProxy);
    EXPECT_STREQ(setting.proxy_host, "px");
    EXPECT_EQ(setting.proxy_port, 8080);
    free_proxy_setting(&setting);

    set_proxy(kHTTPProxy, "px2", 1);
    EXPECT_EQ(listed_exceptions().size(), 3u) << "a new proxy keeps the exceptions";
    // Going back to kNoProxy clears everything: the exceptions, the host and the port.
    set_proxy(kNoProxy, nullptr, 0);
    EXPECT_TRUE(listed_exceptions().empty());
    copy_proxy_setting(&setting);
    EXPECT_EQ(setting.proxy_host, nullptr);
    EXPECT_EQ(setting.proxy_port, 0);
    free_proxy_setting(&setting);
  });
}

TEST_F(Proxy, AnAnswerKeepsItsProxyHostWhenTheSettingChanges) {
  run([] {
    // An array and not a literal, because the test changes the text after handing it over.
    char host[] = "proxy.example";
    set_proxy(kHTTPProxy, host, 8080);
    host[0] = 'X';  // the setting holds its own copy too
    proxy_answer answer;
    check_proxy(&answer, "far");
    ASSERT_NE(answer.proxy_host, nullptr);
    set_proxy(kHTTPProxy, "other", 1);  // frees the text the setting held
    set_proxy(kNoProxy, nullptr, 0);
    // Fresh allocations of the same size would reuse freed memory.
    proxy_answer scratch[4];
    for (auto& s : scratch) {
      // The thirteen letters are as many as in proxy.example, so each copy needs a block of the
      // same size as the one released earlier.
      set_proxy(kHTTPProxy, "XXXXXXXXXXXXX", 2);
      check_proxy(&s, "far");
    }
    EXPECT_STREQ(answer.proxy_host, "proxy.example");
    EXPECT_EQ(answer.proxy_port, 8080);
    for (auto& s : scratch) free_proxy_answer(&s);
    free_proxy_answer(&answer);
    // Freeing also clears the pointer in the answer.
    EXPECT_EQ(answer.proxy_host, nullptr);
  });
}

TEST_F(Proxy, NothingIsLeftBehind) {
  run([] {
    // The local-host test hands the site name to this task's release ring;
    // once the ring is full each further one replaces one of the same size.
    proxy_answer answer;
    // Under the kNoProxy of SetUp an answer has no proxy host, so the same variable can be filled
    // again without a free in between.
    for (int i = 0; i < 60; ++i) check_proxy(&answer, "far");
    const std::int64_t before = keldar_test::live_bytes_of_all_sites();
    set_proxy(kHTTPProxy, "px", 8080);
    set_direct_access(kNoProxy, "a");
    set_direct_access(kQNoHTTP, "b");
    // This answer does hold its own copy of px, which has to be freed for the byte count to
    // balance.
    check_proxy(&answer, "far");
    free_proxy_answer(&answer);
    proxy_setting setting;
    copy_proxy_setting(&setting);
    free_proxy_setting(&setting);
    // This last change has to release the text of px and both exceptions, bringing the setting
    // back to one without a host, as it was when the bytes were counted.
    set_proxy(kQNoHTTP, nullptr, 0);
    EXPECT_EQ(keldar_test::live_bytes_of_all_sites(), before);
  });
}

}  // namespace
