// What a peer's forms may change: bindings of its own connection only.
// Every builtin that writes a binding, a default or a parent link is
// tried from a session peer against the tables the process owns (Env0,
// Env1, the session's environment, an environment value the local side
// handed out); each answers the peer refusal and changes nothing, while
// the same form evaluated locally does what it says.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/lthread.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>

using interp_test::in_task;
using interp_test::LStr;
using interp_test::open_session;
using interp_test::Peer;
using interp_test::printed;

namespace {

// One whole reply: printed error values span several lines.
std::string next_reply(Peer& peer, int wait = 30) {
  std::string reply;
  std::string line;
  while (peer.read_line(&line, wait)) {
    reply += reply.empty() ? line : "\n" + line;
    if (line.find("</Result>") != std::string::npos) return reply;
  }
  return reply.empty() ? "<none>" : reply;
}

bool refused(const std::string& reply) {
  return reply.find("0x80040d10") != std::string::npos && reply.find("not allowed for a peer") != std::string::npos;
}

// The code of the undefined-symbol error as ErrHandler lists it.
constexpr const char* kUndefined = "-2147285243";

qn_sexp* value_in(qnisp_env* env, const char* name) { return get_env_symbol(env, LStr(name)); }

// A form a peer sends, and what must still hold afterwards in the
// process's tables (`here` is an environment value the local side bound
// in the session's environment: Env1).
struct write_case {
  const char* form;
  const char* builtin;  // named in the refusal
};

const write_case kWrites[] = {
    {"(set + (Lambda () (Arguments a b) 99))", "set"},
    {"(set counter 9)", "set"},
    {"(DeleteDefine (quote Shell))", "DeleteDefine"},
    {"(DeleteDefine (quote counter))", "DeleteDefine"},
    {"(MoveDefine + (CurrentEnvironment) (CurrentEnvironment))", "MoveDefine"},
    {"(MoveDefine counter here (CurrentEnvironment))", "MoveDefine"},
    {"(Eval here (quote (define counter 9)))", "define"},
    {"(Eval here (quote (Define + 99)))", "Define"},
    {"(Eval here (quote (DefineDefault () (Arguments x) 99)))", "DefineDefault"},
    {"(Eval here (quote (DeleteDefaultDefine)))", "DeleteDefaultDefine"},
    {"(SetEA here \"counter\" 9)", "SetEA"},
    {"(SetParentEnvironment here ())", "SetParentEnvironment"},
    {"([here type=\"raw\" counter=\"9\"] 1)", "eval"},
    {"(Eval here (quote ([For dec=\"counter\"] 1)))", "For"},
    // Through a name the refusal table does not know: the connection
    // table's own link to the process's tables stays.
    {"(relink (CurrentEnvironment) ())", "SetParentEnvironment"},
    {"(relink (CurrentEnvironment) here)", "SetParentEnvironment"},
    {"(relink here (NewEnvironment ()))", "SetParentEnvironment"},
};

void bind_process_state(qnisp_env* session_env) {
  set_env(Env1, LStr("counter"), get_integer(1, nullptr));
  set_env(session_env, LStr("here"), get_env(Env1));
  set_env(session_env, LStr("relink"), get_env_symbol(Env0, LStr("SetParentEnvironment")));
}

void expect_process_state_unchanged(qnisp_env* session_env, qn_sexp* plus, qn_sexp* shell) {
  EXPECT_EQ(value_in(Env0, "+"), plus);
  EXPECT_EQ(value_in(Env1, "Shell") != nullptr ? value_in(Env1, "Shell") : value_in(Env0, "Shell"), shell);
  EXPECT_EQ(printed(value_in(Env1, "counter")), "1");
  EXPECT_EQ(as_table(Env1)->parent, Env0);
  EXPECT_EQ(as_table(first_table(Env1))->default_entry, nullptr);
  EXPECT_EQ(printed(interp_test::eval_text_value(session_env, "(+ 1 2)")), "3");
}

TEST(PeerWrites, EveryWriteIntoTheProcessTablesIsRefused) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    qnisp_env* env = nullptr;
    ASSERT_GT(open_session(peer, &env), 0);
    bind_process_state(env);
    qn_sexp* plus = value_in(Env0, "+");
    qn_sexp* shell = value_in(Env1, "Shell") != nullptr ? value_in(Env1, "Shell") : value_in(Env0, "Shell");
    ASSERT_NE(plus, nullptr);
    ASSERT_NE(shell, nullptr);
    for (const write_case& c : kWrites) {
      peer.write(std::string(c.form) + "\n");
      std::string reply = next_reply(peer);
      EXPECT_TRUE(refused(reply)) << c.form << " -> " << reply;
      EXPECT_NE(reply.find(c.builtin), std::string::npos) << c.form << " -> " << reply;
      expect_process_state_unchanged(env, plus, shell);
    }
    // Reading the process's tables stays as it was, and the refusal table
    // still lies between the peer and them.
    peer.write("(+ counter (ListLength (list 1 2)))\n(Exit)\n");
    EXPECT_NE(next_reply(peer).find(" 3</Result>"), std::string::npos);
    EXPECT_TRUE(refused(next_reply(peer)));
    set_env(env, LStr("here"), nullptr);
    set_env(env, LStr("relink"), nullptr);
  }));
}

// The same forms evaluated by the local side change what they name.
TEST(PeerWrites, TheSameFormsStillWorkLocally) {
  ASSERT_TRUE(in_task([] {
    ASSERT_EQ(LThread::GetCurrentThread()->mEnvOwner, 0u);
    qnisp_env* scratch = new_env(Env1);
    gc_set(scratch, &gc_qzlisp_env);
    qnisp_env* target = new_env(Env1);
    gc_set(target, &gc_qzlisp_env);
    set_env(scratch, LStr("here"), get_env(target));
    set_env(target, LStr("counter"), get_integer(1, nullptr));
    set_env(target, LStr("moved"), get_integer(3, nullptr));
    set_env(scratch, LStr("counter"), get_integer(1, nullptr));
    set_env(scratch, LStr("victim"), get_integer(5, nullptr));
    struct local_case {
      const char* form;
      const char* check;
      const char* expected;
    };
    const local_case cases[] = {
        {"(set counter 9)", "(+ counter 0)", "9"},
        {"(Eval here (quote (define counter 7)))", "(Eval here (quote (+ counter 0)))", "7"},
        {"(SetEA here \"counter\" 8)", "(Eval here (quote (+ counter 0)))", "8"},
        {"(MoveDefine moved here (CurrentEnvironment))", "(ErrHandler (Eval here (quote (+ moved 0))))", kUndefined},
        {"1", "(+ moved 0)", "3"},
        {"(DeleteDefine (quote victim))", "(ErrHandler (+ victim 0))", kUndefined},
        {"(Eval here (quote (DefineDefault () (Arguments x) 99)))", "(Eval here (quote (anything 1)))", "99"},
        {"(Eval here (quote (DeleteDefaultDefine)))", "(ErrHandler (Eval here (quote (anything 1))))", kUndefined},
        {"(SetParentEnvironment here (CurrentEnvironment))", "(Eval here (quote (+ victim2 0)))", "42"},
    };
    set_env(scratch, LStr("victim2"), get_integer(42, nullptr));
    for (const local_case& c : cases) {
      qn_sexp* result = interp_test::eval_text_value(scratch, c.form);
      EXPECT_NE(raw_type(result), SEXP_ERROR) << c.form << " -> " << printed(result);
      EXPECT_NE(printed(interp_test::eval_text_value(scratch, c.check)).find(c.expected), std::string::npos) << c.form;
    }
  }));
}

// A connection's own names: it defines and changes them across its
// requests; no other connection and not the process sees them.
TEST(PeerWrites, WhatOneConnectionDefinesNoOtherSees) {
  ASSERT_TRUE(in_task([] {
    Peer first;
    Peer second;
    qnisp_env* env = nullptr;
    ASSERT_GT(open_session(first, &env), 0);
    ASSERT_GT(open_session(second), 0);
    first.write("(define mine 4)\n(set mine (+ mine 1))\n(define + (Lambda () (Arguments a b) 99))\n(+ mine 0)\n");
    EXPECT_NE(next_reply(first).find("^mine"), std::string::npos);
    EXPECT_NE(next_reply(first).find(" ()</Result>"), std::string::npos);
    EXPECT_NE(next_reply(first).find("^+"), std::string::npos);
    EXPECT_NE(next_reply(first).find(" 99</Result>"), std::string::npos);
    second.write("(ErrHandler (+ mine 0))\n(+ 1 2)\n");
    EXPECT_NE(next_reply(second).find(kUndefined), std::string::npos);
    EXPECT_NE(next_reply(second).find(" 3</Result>"), std::string::npos);
    EXPECT_EQ(value_in(env, "mine"), nullptr);
    EXPECT_EQ(printed(interp_test::eval_text_value(env, "(+ 1 2)")), "3");
  }));
}

}  // namespace
