// A remote query whose answer comes in while the request is still being
// written: writing may switch tasks (here the request holds a value read
// lazily from a pipe, which printing completes), and a peer that has read
// the form's first line may answer before the write returns. The answer
// must find its query.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/sleep_wake.h"
#include "tests/host/interp/interp_support.h"
#include "tests/runtime/scheduler/spawn.h"

#include <gtest/gtest.h>

#include <string>

using interp_test::in_task;
using interp_test::open_session;
using interp_test::Peer;

namespace {

TEST(RemoteEarlyAnswer, AnswerDuringTheWriteResolvesTheQuery) {
  ASSERT_TRUE(in_task([] {
    open_self_interpreter(Env1);
    Peer peer;
    int id = open_session(peer);
    ASSERT_GT(id, 0);
    stream* lazy[2] = {nullptr, nullptr};
    ASSERT_EQ(s_open_fpipe(lazy), 0);
    qn_sexp* rest = n_init_parse(lazy[0], "lazy", "lazy");
    gc_set(rest, &gc_qz_sexp);
    qn_sexp* form = cons(n_get_symbol("list"), rest);
    gc_set(form, &gc_qz_sexp);
    const int line = s_get_cr(search_qni_id(static_cast<std::uint32_t>(id))->output);
    bool fed = false;
    keldar_test::spawn("early peer", 3, [&] {
      sleep_sec(1);
      peer.write("<Result> " + std::to_string(line) + " 42</Result>\n");
      sleep_sec(1);
      s_write(lazy[1], "1 2", 3);
      s_close(lazy[1]);
      fed = true;
    });
    qn_sexp* answer = remote_query(static_cast<std::uint32_t>(id), Env1, nullptr, form);
    gc_set(answer, &gc_qz_sexp);
    EXPECT_TRUE(fed) << "the request was written before the answer came";
    EXPECT_EQ(interp_test::printed(answer), "42");
    std::string request;
    EXPECT_TRUE(peer.read_line(&request));
    EXPECT_EQ(request, "(list 1 2)");
    s_close(lazy[0]);
    close_self_interpreter();
  }));
}

}  // namespace
