// The language host's start-up over the base services: what it brings up,
// the five version records in their order, and the identification text.
#include "host/http/http_agent_list.h"
#include "host/log/log_system.h"
#include "host/session/session_start.h"
#include "host/startup/init_qn.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/fields/byte_order.h"
#include "runtime/style/style.h"
#include "runtime/util/version_list.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The base stage as the application runs it (the harness starts the
// application object, nothing of its own): the byte order is known and
// the writing styles' tables are up before any task runs.
TEST(BaseStartUp, ChecksTheByteOrderAndStartsTheWritingStyleTables) {
  keldar_test::RuntimeHarness::get_real_clock();
  const std::uint32_t probe = 0x01020304;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  EXPECT_EQ(endian_flag, first == 0x04 ? 1 : 0) << "the byte-order check did not run at start-up";
  EXPECT_NE(wct_lock, nullptr) << "init_wct is missing from the base stage";
}

TEST(InitQn, BringsTheHostUpAndRegistersTheVersions) {
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get_real_clock();
  ASSERT_TRUE(harness.run_task([] {
    EXPECT_FALSE(session_started()) << "sessions started before the language host";
    init_qn();
    EXPECT_TRUE(session_started());
    EXPECT_NE(ha_lock, nullptr) << "the HTTP agent did not start with the interpreters";
    EXPECT_NE(Env0, nullptr);
    EXPECT_NE(Env1, nullptr);
    EXPECT_TRUE(log_system_started());
    qn_sexp* event = nullptr;
    EXPECT_EQ(_eval_symbol(&event, Env1, LIT("call-lock-event")), 0);
    EXPECT_EQ(get_type(event), SEXP_FUNCTION);
    EXPECT_NE(stream_gc, nullptr);
    // Newest first: the last registered heads the list.
    const char* expected[] = {"QN.code", "QN.proto", "QN.lang", "MA.code", "SR.code"};
    version_record* record = version_list;
    for (const char* name : expected) {
      ASSERT_NE(record, nullptr);
      EXPECT_STREQ(record->name, name);
      record = record->next;
    }
    version_record* code = get_version("QN.code");
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->module, "QN.lib");
    EXPECT_STREQ(code->version, "ver.B.b05(DURVO)");
    EXPECT_EQ(code->date.year, 2005);
    EXPECT_EQ(code->date.month, 12);
    EXPECT_EQ(code->date.day, 23);
    EXPECT_STREQ(code->description, "QN protocol library ");
    version_record* machine = get_version("MA.code");
    ASSERT_NE(machine, nullptr);
    EXPECT_STREQ(machine->version, "ver.B.b06(DURVO)");
    EXPECT_EQ(machine->date.month, 1);
    EXPECT_EQ(client_identification_text(), "QN.lib/ver.B.b05(DURVO)");
  }));
}

}  // namespace
