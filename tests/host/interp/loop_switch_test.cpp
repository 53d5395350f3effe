// Busy loops pass switch points: a thread that loops without waiting (with
// or without allocating, at any priority) lets the task that started it
// run on and is ended by KillThread; a peer's thread keeps the peer's
// bounds. On the real clock, since the switch points count real ticks.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/lthread.h"
#include "platform/clock.h"
#include "tests/host/interp/interp_support.h"
#include "tests/runtime/scheduler/spawn.h"

#include <gtest/gtest.h>

#include <string>

using interp_test::eval_text_value;
using interp_test::open_session;
using interp_test::Peer;
using interp_test::printed;

namespace {

bool in_real_task(const std::function<void()>& body) {
  interp_test::start(true);
  return interp_test::in_task(body, 120);
}

std::string next_reply(Peer& peer, int wait = 60) {
  std::string reply;
  std::string line;
  while (peer.read_line(&line, wait)) {
    reply += reply.empty() ? line : "\n" + line;
    if (line.find("</Result>") != std::string::npos) return reply;
  }
  return reply.empty() ? "<none>" : reply;
}

// Reaching the line after (Thread ...) at all shows that the loop gave
// up the processor; KillThread then ends it with the cancel error.
TEST(LoopSwitch, ABusyThreadLetsItsStarterRunAndIsKilled) {
  const char* bodies[] = {
      "(While 1 (list 1 2))",
      "(While 1 1)",
      "(For 1 (list 1 2))",
      "(For 1 1)",
  };
  const char* heads[] = {"Thread", "[Thread pri=\"1\"]", "[Thread pri=\"4\"]", "[Thread pri=\"5\"]"};
  ASSERT_TRUE(in_real_task([&] {
    for (const char* head : heads) {
      for (const char* body : bodies) {
        GcScope scope("busy thread");
        qnisp_env* env = new_env(Env1);
        gc_set(env, &gc_qzlisp_env);
        std::string start = std::string("(define k (") + head + " " + body + "))";
        eval_text_value(env, start);
        EXPECT_EQ(printed(eval_text_value(env, "(+ 1 2)")), "3") << head << body;
        eval_text_value(env, "(KillThread k)");
        qn_sexp* killed = eval_text_value(env, "(car (list k))");
        ASSERT_EQ(get_type(killed), SEXP_ERROR) << head << " " << body << " -> " << printed(killed);
        EXPECT_EQ(as_error(killed)->code, kErrCancelStop) << head << " " << body;
      }
    }
  }));
}

// Native code that only allocates (no evaluator in between) still gives
// up the processor once it has run its ticks: releasing the heap lock is
// a switch point.
TEST(LoopSwitch, AllocationAloneLetsAReadyTaskRun) {
  ASSERT_TRUE(in_real_task([] {
    bool ran = false;
    keldar_test::spawn("ready neighbour", 3, [&ran] { ran = true; });
    std::uint32_t until = platform::tick_count() + 120;  // two seconds
    while (!ran && static_cast<std::int32_t>(platform::tick_count() - until) < 0) {
      GcScope scope("allocating");
      for (int i = 0; i < 1000; ++i) cons(nullptr, nullptr);
    }
    EXPECT_TRUE(ran);
  }));
}

// A thread a peer starts writes nothing of the process's, runs no higher
// than the peer's request and stops at the peer's step budget.
TEST(LoopSwitch, APeersThreadKeepsThePeersBounds) {
  ASSERT_TRUE(in_real_task([] {
    Peer peer;
    ASSERT_GT(open_session(peer), 0);
    qn_sexp* plus = get_env_symbol(Env0, interp_test::LStr("+"));
    peer.write("(+ 0 (Thread (set + 5)))\n");
    std::string refused = next_reply(peer);
    EXPECT_NE(refused.find("0x80040d10"), std::string::npos) << refused;
    EXPECT_EQ(get_env_symbol(Env0, interp_test::LStr("+")), plus);
    peer.write("(+ 0 ([Thread pri=\"5\"] (While 1 1)))\n");
    std::string spent = next_reply(peer);
    EXPECT_NE(spent.find("0x80030405"), std::string::npos) << spent;
  }));
}

}  // namespace
