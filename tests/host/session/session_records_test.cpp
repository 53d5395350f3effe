// The session records without a network: ids, the session tick's server
// check, suffixes, recording GetPrefixMode answers and the agent lock.
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "runtime/scheduler/sleep_wake.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <climits>

using interp_test::eval_text_value;

namespace {

// Starts the interpreter before running the body, so no test here does it itself. The result must
// be checked by the caller, which is why the calls below sit inside ASSERT_TRUE.
bool in_task(const std::function<void()>& body, double limit = 60) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// The caller owns what get_url2 put into the record and gives it back with free_url.
url_t url_of(const char* text) {
  url_t url{};
  get_url2(&url, to_l_string(std_cm, text));
  return url;
}

TEST(SessionRecords, NewIdsSkipThoseInUseAndWrapToOne) {
  ASSERT_TRUE(in_task([] {
    set_next_session_qnp_id(1);
    int one = open_session_qnp(1);
    // Only the lower bound is checked, because sessions left open by other tests may already hold
    // the low ids.
    EXPECT_GE(one, 1);
    // Points the counter back at an id that is still open, so the next open has to skip it.
    set_next_session_qnp_id(one);
    int next = open_session_qnp(1);
    EXPECT_NE(next, one);
    // INT_MAX is the last id an int can hold, so the open after it must start again from 1 and not
    // run into negative numbers.
    set_next_session_qnp_id(INT_MAX);
    int last = open_session_qnp(1);
    EXPECT_EQ(last, INT_MAX);
    int wrapped = open_session_qnp(1);
    EXPECT_GE(wrapped, 1);
    // Both earlier ids are still open, so the search after the wrap has to pass over them as well.
    EXPECT_NE(wrapped, one);
    EXPECT_NE(wrapped, next);
    for (int id : {one, next, last, wrapped}) {
      close_session_qnp(id);
      EXPECT_FALSE(session_qnp_exists(id));
    }
    close_session_qnp(12345678);  // unknown: nothing happens
  }));
}

TEST(SessionRecords, TickRemovesTheLeastUsedIdleServersBeyondTwicePerSession) {
  ASSERT_TRUE(in_task([] {
    while (server_count() > 0) remove_server(server_list().front().get());
    // The ids are copied first because closing a session takes it out of the list being walked.
    std::vector<int> earlier;
    for (auto& s : session_list()) earlier.push_back(s->id);
    for (int id : earlier) close_session_qnp(id);
    ASSERT_EQ(session_list().size(), 0u);
    int ids[3];
    // Three sessions allow 2 * 3 = 6 servers, so two of the eight made below have to go.
    for (int& id : ids) id = open_session_qnp(1);
    // Eight servers with use counts 10..17; three carry a session.
    std::vector<con_server*> servers;
    // Server i has the address ending in i + 1 and the count 10 + i: servers[2] ends in 3 and
    // starts at 12.
    for (int i = 0; i < 8; ++i) {
      std::string text = "qnp://10.0.0." + std::to_string(i + 1) + ":7000/";
      url_t url = url_of(text.c_str());
      con_server* s = find_or_make_server(&url);
      s->use_count = 10 + i;
      servers.push_back(s);
      free_url(&url);
    }
    // Attached: the servers with counts 10, 11 and 15 (attaching adds one).
    attach_session(find_session(ids[0]), servers[0]);
    // Attaching raises this count from 11 to 12, level with the idle servers[2]. It must stay all
    // the same, as must servers[0] with 11, because they carry sessions.
    attach_session(find_session(ids[1]), servers[1]);
    attach_session(find_session(ids[2]), servers[5]);
    run_session_tick();
    ASSERT_EQ(server_count(), 6);
    // Gone: the idle ones with the smallest counts, 12 and 13.
    for (auto& s : server_list()) {
      std::string host = text_of(s->url.host);
      EXPECT_NE(host, "10.0.0.3");
      EXPECT_NE(host, "10.0.0.4");
    }
    // Every count decays to two thirds.
    EXPECT_EQ(servers[0]->use_count, 11 * 2 / 3);
    // The division drops the fraction: 17 * 2 / 3 is 34 / 3 = 11, and for servers[0] 22 / 3 = 7.
    EXPECT_EQ(servers[7]->use_count, 17 * 2 / 3);
    // Without sessions the allowance is twice zero, so the next tick removes the remaining servers
    // too.
    for (int id : ids) close_session_qnp(id);
    run_session_tick();
    EXPECT_EQ(server_count(), 0);
  }));
}

TEST(SessionRecords, SuffixIsTakenFromTheLastDot) {
  struct Case {
    const char* file;
    const char* suffix;
  };
  // The dot belongs to the suffix, so a trailing dot gives "." while a name without a dot gives an
  // empty text.
  const Case cases[] = {{"a.b.c", ".c"}, {"x.crd", ".crd"}, {"plain", ""}, {"trailing.", "."}, {".hidden", ".hidden"}};
  for (const Case& c : cases) EXPECT_EQ(file_suffix(c.file), c.suffix) << c.file;
}

TEST(SessionRecords, PrefixAnswersAddEachPrefixOnceAndSkipMalformedEntries) {
  ASSERT_TRUE(in_task([] {
    url_t url = url_of("qnp://10.1.0.1:7000/");
    con_server* server = find_or_make_server(&url);
    // In the first entry the 5 is no method name and is skipped. The second entry repeats a known
    // prefix, the third has a number for its suffix and the last is no list, which leaves Get and
    // Put for "coord".
    qn_sexp* answer = eval_text_value(Env0,
                                      "(quote ((\".crd\" \"coord\" 0 0 (\"Get\" \"Put\" 5))"
                                      "        (\".crd\" \"coord\" 0 0 (\"Get\"))"
                                      "        (7 \"bad\" 0 0 (\"Get\"))"
                                      "        (\".map\" \"mapper\" 0 0 ())"
                                      "        notalist))");
    get_prefix_mode(server, answer);
    con_agent* coord = find_agent(server, "coord");
    ASSERT_NE(coord, nullptr);
    ASSERT_EQ(coord->prefixes.size(), 2u);
    EXPECT_EQ(coord->prefixes[0].method, "Get");
    EXPECT_EQ(coord->prefixes[1].method, "Put");
    EXPECT_EQ(find_agent(server, "bad"), nullptr);
    EXPECT_EQ(find_agent(server, "mapper"), nullptr);  // no methods, no prefixes
    EXPECT_EQ(agent_count(&url), 1);
    remove_server(server);
    free_url(&url);
  }));
}

// A writer waits for the readers; readers wait for the writer.
TEST(SessionRecords, AgentLockOrdersReadersAndTheWriter) {
  ASSERT_TRUE(in_task([] {
    // Static, because the task function below captures nothing and still has to reach both.
    static con_agent agent;
    static std::vector<std::string> events;
    events.clear();
    read_lock_agent(&agent);
    read_lock_agent(&agent);
    EXPECT_EQ(agent.lock_count, 2);
    create_task(
        [](void*) {
          write_lock_agent(&agent);
          events.push_back("writer in");
          write_unlock_agent(&agent);
        },
        nullptr, 3, "writer");
    // Gives the writer a turn: it runs up to write_lock_agent and has to wait there, since two
    // readers hold the lock.
    sleep_sec(0);
    events.push_back("readers hold");
    // One reader is still inside after this, so the writer must not get in yet.
    read_unlock_agent(&agent);
    sleep_sec(0);
    EXPECT_EQ(events, (std::vector<std::string>{"readers hold"}));
    read_unlock_agent(&agent);
    // The number of turns is bounded so that a writer that is never woken fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 5 && events.size() < 2; ++i) sleep_sec(0);
    EXPECT_EQ(events, (std::vector<std::string>{"readers hold", "writer in"}));
    EXPECT_EQ(agent.lock_count, 0);
  }));
}

}  // namespace
