// Call locks of tasks of one process, held at a lock server on loopback:
// sharing of compatible locks, re-entry, names that begin each other, the
// settings, the messages and the event call-back.
#include "host/calllock/call_lock.h"
#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/scheduler/task.h"
#include "server/lockserver/lock_server.h"
#include "tests/host/calllock/free_lock_server.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using interp_test::LStr;

int g_port = -1;

void configure(bool port, bool host) {
  del_env(Env1, LIT("LockPort"));
  del_env(Env1, LIT("LockHostName"));
  if (port) set_env(Env1, LIT("LockPort"), get_integer(g_port, nullptr));
  if (host) set_env(Env1, LIT("LockHostName"), n_get_string("127.0.0.1"));
  reset_call_lock_server();
}

class CallLock : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    interp_test::start(true);
    ASSERT_TRUE(interp_test::in_task([] {
      init_call_lock();
      g_port = start_lock_server_on_free_port();
    }));
    ASSERT_GT(g_port, 0);
  }
  void SetUp() override {
    ASSERT_TRUE(interp_test::in_task([] { configure(true, true); }));
  }
};

struct task_lock {
  const char* name;
  int type;
  call_lock_handle handle;
  bool done = false;
};

void take_in_task(void* argument) {
  auto* t = static_cast<task_lock*>(argument);
  call_lock(&t->handle, LStr(t->name), t->type, nullptr, nullptr);
  t->done = true;
}

bool wait_for(const bool& flag, bool value, int seconds) {
  for (int i = 0; i < seconds * 10 && flag != value; ++i) {
    sleep_sec(0);
    usleep(100000);
  }
  return flag == value;
}

TEST_F(CallLock, WithoutBothSettingsNoLockIsTaken) {
  ASSERT_TRUE(interp_test::in_task([] {
    configure(false, false);
    call_lock_handle h;
    call_lock(&h, LStr("/none"), kCallLockRead, nullptr, nullptr);
    EXPECT_EQ(cl_error_check(h.lock), -1);
    // The port alone is not enough, and is read again next time.
    configure(true, false);
    call_lock(&h, LStr("/none"), kCallLockRead, nullptr, nullptr);
    EXPECT_EQ(cl_error_check(h.lock), -1);
    set_env(Env1, LIT("LockHostName"), n_get_string("127.0.0.1"));
    call_lock(&h, LStr("/none"), kCallLockRead, nullptr, nullptr);
    EXPECT_EQ(cl_error_check(h.lock), 0);
    EXPECT_EQ(call_unlock(h), 0);
    EXPECT_EQ(call_unlock(h), -1);  // the lock is gone
  }));
}

// The connection to the lock server is the runtime's own: a tool whose
// script took a lock ends with its script, although the connection stays
// open for an hour for the next lock.
TEST_F(CallLock, TheLockConnectionDoesNotKeepAToolServing) {
  ASSERT_TRUE(interp_test::in_task([] {
    call_lock_handle h;
    call_lock(&h, LStr("/kept/open"), kCallLockWrite, nullptr, nullptr);
    ASSERT_EQ(cl_error_check(h.lock), 0);
    EXPECT_EQ(call_unlock(h), 0);
    struct seen {
      int port;
      int connections = 0;
      int serving = 0;
    } s{g_port};
    for_each_interpreter(
        [](qn_interpreter* qni, void* data) {
          auto* s = static_cast<seen*>(data);
          // The lock server runs in this process too: its own sessions
          // (made by its accept task) are not the client's connection.
          if (qni->kind != kKindConnect || qni->port != s->port) return;
          if (std::string(qni->creator_file).find("call_lock") == std::string::npos) return;
          ++s->connections;
          if (!qni->opened_by_session) ++s->serving;
        },
        &s);
    EXPECT_GE(call_lock_connection_count(), 1);
    EXPECT_GE(s.connections, 1);
    EXPECT_EQ(s.serving, 0);
  }));
}

TEST_F(CallLock, CompatibleReadersShareOneServerLock) {
  ASSERT_TRUE(interp_test::in_task([] {
    int grants = lock_server_grants();
    call_lock_handle mine;
    call_lock(&mine, LStr("/shared/file"), kCallLockRead, nullptr, nullptr);
    ASSERT_EQ(cl_error_check(mine.lock), 0);
    task_lock other{"/shared/file", kCallLockRead, {}};
    create_task(&take_in_task, &other, 3, "reader");
    ASSERT_TRUE(wait_for(other.done, true, 5));
    EXPECT_EQ(other.handle.lock, mine.lock);
    EXPECT_EQ(lock_server_grants(), grants + 1);  // one Lock message
    EXPECT_EQ(call_unlock(mine), 0);
    EXPECT_EQ(lock_server_held(), 1);  // the other still holds it
    EXPECT_EQ(call_unlock(other.handle), 0);
    sleep_sec(0);
    EXPECT_EQ(lock_server_held(), 0);
  }));
}

TEST_F(CallLock, WriterMayTakeItsNameAgain) {
  ASSERT_TRUE(interp_test::in_task([] {
    int grants = lock_server_grants();
    call_lock_handle first, again, reading;
    call_lock(&first, LStr("/w/file"), kCallLockWrite, nullptr, nullptr);
    call_lock(&again, LStr("/w/file"), kCallLockWrite, nullptr, nullptr);
    call_lock(&reading, LStr("/w/file"), kCallLockRead, nullptr, nullptr);
    ASSERT_EQ(cl_error_check(first.lock), 0);
    EXPECT_EQ(again.lock, first.lock);
    EXPECT_EQ(reading.lock, first.lock);
    EXPECT_EQ(lock_server_grants(), grants + 1);
    for (call_lock_handle* h : {&reading, &again, &first}) EXPECT_EQ(call_unlock(*h), 0);
    EXPECT_EQ(call_lock_count(), 0);
  }));
}

TEST_F(CallLock, NamesThatBeginEachOtherMatch) {
  ASSERT_TRUE(interp_test::in_task([] {
    int grants = lock_server_grants();
    call_lock_handle folder;
    call_lock(&folder, LStr("/dir/"), kCallLockRead, nullptr, nullptr);
    ASSERT_EQ(cl_error_check(folder.lock), 0);
    // A compatible request for a longer name makes a second lock.
    task_lock file{"/dir/file", kCallLockRead, {}};
    create_task(&take_in_task, &file, 3, "file reader");
    ASSERT_TRUE(wait_for(file.done, true, 5));
    EXPECT_NE(file.handle.lock, folder.lock);
    EXPECT_EQ(lock_server_grants(), grants + 2);
    call_unlock(file.handle);
    // An incompatible one waits until the folder's lock is gone.
    task_lock writer{"/dir/file", kCallLockWrite, {}};
    create_task(&take_in_task, &writer, 3, "file writer");
    EXPECT_FALSE(wait_for(writer.done, true, 1));
    EXPECT_EQ(call_unlock(folder), 0);
    ASSERT_TRUE(wait_for(writer.done, true, 5));
    EXPECT_EQ(cl_error_check(writer.handle.lock), 0);
    EXPECT_EQ(call_unlock(writer.handle), 0);
  }));
}

int g_event_sequence = 0;
void* g_event_data = nullptr;
void on_event(std::int32_t sequence, void* data) {
  g_event_sequence = sequence;
  g_event_data = data;
}

TEST_F(CallLock, EventReachesTheCallBackOfItsSequence) {
  ASSERT_TRUE(interp_test::in_task([] {
    int marker = 0;
    call_lock_handle h;
    call_lock(&h, LStr("/event"), kCallLockWrite, &on_event, &marker);
    ASSERT_EQ(cl_error_check(h.lock), 0);
    std::int32_t sequence = get_call_lock_seq(h.lock);
    EXPECT_GT(sequence, 0);
    interp_test::eval_text_value(Env1, "(call-lock-event " + std::to_string(sequence + 100) + ")");
    EXPECT_EQ(g_event_sequence, 0);
    interp_test::eval_text_value(Env1, "(call-lock-event " + std::to_string(sequence) + ")");
    EXPECT_EQ(g_event_sequence, sequence);
    EXPECT_EQ(g_event_data, &marker);
    call_unlock(h);
  }));
}

bool wait_for_sequence(std::int32_t sequence, int seconds) {
  for (int i = 0; i < seconds * 10 && g_event_sequence != sequence; ++i) {
    sleep_sec(0);
    usleep(100000);
  }
  return g_event_sequence == sequence;
}

// The server itself sends the event: a request that conflicts with a held
// lock makes it call the holder's call-back, which may then let go; a
// holder without a call-back is not told.
TEST_F(CallLock, ConflictingRequestSendsTheHolderItsEvent) {
  ASSERT_TRUE(interp_test::in_task([] {
    int marker = 0;
    g_event_sequence = 0;
    g_event_data = nullptr;
    call_lock_handle holder;
    call_lock(&holder, LStr("/server-event/file"), kCallLockWrite, &on_event, &marker);
    ASSERT_EQ(cl_error_check(holder.lock), 0);
    std::int32_t sequence = get_call_lock_seq(holder.lock);
    ASSERT_GT(sequence, 0);
    // A second process's request: here a second connection's, since the
    // process's own tasks would share the lock.
    qn_sexp* other = interp_test::eval_text_value(
        Env1, "(OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port " + std::to_string(g_port) + "))");
    ASSERT_EQ(get_type(other), SEXP_INTEGER);
    std::string iid = std::to_string(as_integer(other)->value);
    bool granted = false;
    struct remote_lock {
      std::string iid;
      bool* granted;
    } request{iid, &granted};
    create_task(
        [](void* argument) {
          auto* r = static_cast<remote_lock*>(argument);
          qn_sexp* answer = interp_test::eval_text_value(
              Env1, "(Remote " + r->iid + " ([Lock type=\"write\" data=\"1\" seq=\"0\"] \"/server-event/file\"))");
          *r->granted = get_type(answer) == SEXP_STRING;
        },
        &request, 3, "other process");
    ASSERT_TRUE(wait_for_sequence(sequence, 5));
    EXPECT_EQ(g_event_data, &marker);
    EXPECT_FALSE(granted);  // it waits until the holder lets go
    EXPECT_EQ(call_unlock(holder), 0);
    ASSERT_TRUE(wait_for(granted, true, 5));
    // Now the other connection holds it without a call-back: a request of
    // ours waits and no event comes back to anyone.
    g_event_sequence = 0;
    task_lock mine{"/server-event/file", kCallLockRead, {}};
    create_task(&take_in_task, &mine, 3, "waiting reader");
    EXPECT_FALSE(wait_for(mine.done, true, 1));
    EXPECT_EQ(g_event_sequence, 0);
    interp_test::eval_text_value(Env1, "(Remote " + iid + " (Unlock \"/server-event/file\"))");
    ASSERT_TRUE(wait_for(mine.done, true, 5));
    EXPECT_EQ(call_unlock(mine.handle), 0);
    interp_test::eval_text_value(Env1, "(CloseInterpreter " + iid + ")");
  }));
}

TEST(CallLockText, MessagesEscapeTheName) {
  ASSERT_TRUE(interp_test::in_task([] {
    EXPECT_EQ(lock_message(kCallLockWrite, "a.cpp", 7, 42, 3, LStr("/a&b<c\\d\ne")),
              "<Lock type=\"write\" file=\"a.cpp\" line=\"7\" data=\"42\" seq=\"3\"> /a&amp;b&lt;c\\\\d\\ne </Lock>");
    EXPECT_EQ(unlock_message(LStr("/x")), "<Unlock> /x </Unlock>");
    EXPECT_TRUE(lock_names_match(LStr("/a/"), LStr("/a/b")));
    EXPECT_TRUE(lock_names_match(LStr("/a/b"), LStr("/a/")));
    EXPECT_FALSE(lock_names_match(LStr("/a/c"), LStr("/a/b")));
    // A name too long for a message is refused.
    call_lock_handle h;
    call_lock(&h, LStr(std::string(2000, 'n').c_str()), kCallLockRead, nullptr, nullptr);
    EXPECT_EQ(cl_error_check(h.lock), -1);
  }));
}

}  // namespace
