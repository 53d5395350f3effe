// The site name and address, SetLocalHostName, and the site that reader
// contexts and their errors carry.
#include "tests/lang/reader/reader_support.h"

#include "lang/values/env.h"
#include "lang/reader/read.h"
#include "lang/reader/site.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using reader_test::in_task;
using reader_test::LStr;
using reader_test::utf8;

// Written by fake_resolver on each call and read by the SetLocalHostName test. It starts false, so
// a true there proves both that the resolver ran and that its latest call found the lock unheld.
bool g_lock_was_free = false;

// Knows one name; notes whether the lexer lock was free while it ran.
bool fake_resolver(const char* name, host_addr* address) {
  g_lock_was_free = lex_lock->lock->holder == nullptr;
  if (std::strcmp(name, "viewer.example") == 0) {
    *address = ha_from_ipv4(0x0A000007);
    return true;
  }
  // The default name has to resolve here too, because the test puts it back while this resolver is
  // still installed.
  if (std::strcmp(name, "reader-test-host") == 0) {
    *address = ha_from_ipv4(0x7F000001);
    return true;
  }
  return false;
}

TEST(Site, FixedFromTheLocalHostName) {
  ASSERT_TRUE(in_task([] {
    // Holds only while no other test has left its own site behind, which is why SetLocalHostName
    // restores this name at its end.
    EXPECT_EQ(utf8(get_qnlisp_site()), "reader-test-host");
    host_addr a{};
    get_qnlisp_site_ip(&a);
    EXPECT_EQ(a.kind, 4);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.address[0], 127);
    EXPECT_EQ(a.address[3], 1);
  }));
}

TEST(Site, SetLocalHostName) {
  ASSERT_TRUE(in_task([] {
    set_site_resolver(&fake_resolver);
    qn_sexp* form = list(n_get_symbol("SetLocalHostName"), get_integer(3, nullptr), nullptr);
    qn_sexp* error = qn_SetLocalHostName(nullptr, form, nullptr, nullptr, 0);
    ASSERT_EQ(get_type(error), SEXP_ERROR);
    EXPECT_EQ(as_error(error)->code, 0x80030806u);
    EXPECT_EQ(reader_test::dump(as_error(error)->detail), "str:\"type missmatch\"");

    form = list(n_get_symbol("SetLocalHostName"), n_get_string("nowhere.invalid"), nullptr);
    error = qn_SetLocalHostName(nullptr, form, nullptr, nullptr, 0);
    ASSERT_EQ(get_type(error), SEXP_ERROR);
    EXPECT_EQ(as_error(error)->code, 0x80040503u);
    EXPECT_EQ(utf8(as_error(error)->function_name), "SetLocalHostName");
    EXPECT_EQ(reader_test::dump(as_error(error)->detail), "str:\"cannot set\"");
    // A refused name leaves the old site in force.
    EXPECT_EQ(utf8(get_qnlisp_site()), "reader-test-host");

    form = list(n_get_symbol("SetLocalHostName"), n_get_string("viewer.example"), nullptr);
    EXPECT_EQ(qn_SetLocalHostName(nullptr, form, nullptr, nullptr, 0), nullptr);
    EXPECT_TRUE(g_lock_was_free);
    EXPECT_EQ(utf8(get_qnlisp_site()), "viewer.example");
    host_addr a{};
    get_qnlisp_site_ip(&a);
    EXPECT_EQ(a.address[0], 10);
    EXPECT_EQ(a.address[3], 7);

    // Errors of texts read from now on name the new site.
    qn_sexp* data = reader_test::read_all("&bad;");
    EXPECT_EQ(utf8(as_error(car(data))->site), "viewer.example");

    // The site outlives this test, so the default goes back before the resolver is removed, while
    // the fake one can still answer for it.
    EXPECT_EQ(set_qnlisp_site(LStr("reader-test-host")), 0);
    set_site_resolver(nullptr);
  }));
}

TEST(Site, BoundInAnEnvironment) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(nullptr);
    init_SetLocalHostName(env);
    qn_sexp* f = get_env_symbol(env, LStr("SetLocalHostName"));
    ASSERT_EQ(get_type(f), SEXP_FUNCTION);
    // Both lengths count the head symbol, so 2 means exactly one argument.
    EXPECT_EQ(as_function(f)->min_length, 2);
    EXPECT_EQ(as_function(f)->max_length, 2);
    EXPECT_EQ(as_function(f)->eval_args, 1);
  }));
}

}  // namespace
