// Values made from host records: points, rectangles, the proxy setting and
// URL copies on the collected heap.
#include "host/proxy.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/host_values/host_values.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::start_language;
using lang_test::text_of;

// Steps over index cells and reads the element there. Neither the length nor the type is checked,
// so the list must have more than index elements and a floating value at that place.
double floating_at(qn_sexp* list, int index) {
  for (int i = 0; i < index; ++i) list = cdr(list);
  return static_cast<qn_floating*>(car(list))->value;
}

std::string string_at(qn_sexp* list, int index) {
  for (int i = 0; i < index; ++i) list = cdr(list);
  return text_of(static_cast<qn_string*>(car(list))->text);
}

TEST(HostValues, RectangleIsTwoCornerPointsOfFloatingValues) {
  start_language();
  ASSERT_TRUE(in_task([] {
    GcScope scope("test");
    // The four numbers are taken in pairs, giving the list ((1 2) (3 4)).
    const float rect[4] = {1, 2, 3, 4};
    qn_sexp* value = qz_rect_to_qn(rect);
    qn_sexp* first = car(value);
    qn_sexp* second = car(cdr(value));
    EXPECT_EQ(cdr(cdr(value)), nullptr);
    EXPECT_EQ(floating_at(first, 0), 1.0);
    EXPECT_EQ(floating_at(first, 1), 2.0);
    EXPECT_EQ(floating_at(second, 0), 3.0);
    EXPECT_EQ(floating_at(second, 1), 4.0);
    EXPECT_EQ(static_cast<qn_floating*>(car(first))->unit, nullptr);
  }));
}

TEST(HostValues, ProxyInfoListsTheModeProxyAndExceptionsInOrder) {
  start_language();
  ASSERT_TRUE(in_task([] {
    // The flag keeps init_proxy to one call per process, even when the test is repeated.
    static bool proxy_ready = false;
    if (!proxy_ready) {
      init_proxy();
      proxy_ready = true;
    }
    GcScope scope("test");
    // The proxy setting outlives a single call, so the test first sets the state it expects
    // instead of relying on what ran before.
    ASSERT_EQ(set_proxy(kNoProxy, nullptr, 0), 0);
    qn_sexp* direct = get_proxyinfo();
    EXPECT_EQ(text_of(static_cast<qn_symbol*>(car(direct))->name), "proxyinfo");
    EXPECT_EQ(string_at(direct, 1), "NoProxy");
    EXPECT_EQ(cdr(cdr(direct)), nullptr);

    ASSERT_EQ(set_proxy(kHTTPProxy, "px.example", 8080), 0);
    ASSERT_EQ(set_direct_access(kQNoHTTP, "inner"), 0);
    ASSERT_EQ(set_direct_access(kNoProxy, "direct"), 0);
    // The expected list is (proxyinfo "HTTPProxy" "px.example" 8080 (server "QNoHTTP" "inner")
    // (server ... "direct")). Exceptions follow the port in the order they were added.
    qn_sexp* proxied = get_proxyinfo();
    EXPECT_EQ(string_at(proxied, 1), "HTTPProxy");
    EXPECT_EQ(string_at(proxied, 2), "px.example");
    EXPECT_EQ(static_cast<qn_integer*>(car(cdr(cdr(cdr(proxied)))))->value, 8080);
    // Four cells are skipped: the symbol, the mode, the host and the port. What remains is the
    // list of exceptions.
    qn_sexp* exceptions = cdr(cdr(cdr(cdr(proxied))));
    ASSERT_NE(exceptions, nullptr);
    qn_sexp* first = car(exceptions);
    EXPECT_EQ(text_of(static_cast<qn_symbol*>(car(first))->name), "server");
    EXPECT_EQ(string_at(first, 1), "QNoHTTP");
    EXPECT_EQ(string_at(first, 2), "inner");
    EXPECT_EQ(string_at(car(cdr(exceptions)), 2), "direct");
    EXPECT_EQ(cdr(cdr(exceptions)), nullptr);
    // Puts the mode back to no proxy for whatever runs next in this process.
    set_proxy(kNoProxy, nullptr, 0);
  }));
}

TEST(HostValues, UrlCopyOnTheHeapHoldsEqualTexts) {
  start_language();
  ASSERT_TRUE(in_task([] {
    GcScope scope("test");
    LStr scheme("qnp"), host("h"), dir("/d/"), file("f");
    // The record only borrows the texts owned by the LStr objects above, so they must outlive it.
    // The braces null the fields not set here, and the last two checks expect null to be copied as
    // null.
    url_t source{};
    source.scheme = const_cast<l_char*>(scheme.get());
    source.host = const_cast<l_char*>(host.get());
    source.port = 9000;
    source.directory = const_cast<l_char*>(dir.get());
    source.file = const_cast<l_char*>(file.get());
    url_t copy{};
    mcopy_url(&copy, &source);
    // A different address with equal text shows that the characters were duplicated, not just the
    // pointer.
    EXPECT_NE(copy.scheme, source.scheme);
    EXPECT_EQ(text_of(copy.scheme), "qnp");
    EXPECT_EQ(text_of(copy.host), "h");
    EXPECT_EQ(copy.port, 9000);
    EXPECT_EQ(text_of(copy.directory), "/d/");
    EXPECT_EQ(text_of(copy.file), "f");
    EXPECT_EQ(copy.server, nullptr);
    EXPECT_EQ(copy.query, nullptr);
  }));
}

TEST(HostValues, ByteTextCopiedOntoTheHeapThroughACodeManager) {
  start_language();
  ASSERT_TRUE(in_task([] {
    GcScope scope("test");
    char buffer[] = "plain";
    l_char* a = _nl_copy_mstr_1(std_cm, buffer);
    l_char* b = _nl_copy_mstr_2(std_cm, "literal");
    EXPECT_EQ(text_of(a), "plain");
    EXPECT_EQ(text_of(b), "literal");
    EXPECT_FALSE(mem_is_released(a));
    // A null text gives null, not an empty text.
    EXPECT_EQ(_nl_copy_mstr_1(std_cm, nullptr), nullptr);
  }));
}

}  // namespace
