// The hourly clean-up of lock-server connections, on the virtual clock: a
// connection left idle closes at the first tick an hour or more after its
// last use; one that carries a held lock stays.
#include "host/calllock/call_lock.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/scheduler/task.h"
#include "server/lockserver/lock_server.h"
#include "tests/host/calllock/free_lock_server.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using interp_test::LStr;

TEST(CallLockTick, IdleConnectionsCloseAfterAnHour) {
  interp_test::start();  // the virtual clock
  ASSERT_TRUE(interp_test::in_task([] {
    init_call_lock();
    int port = start_lock_server_on_free_port();
    ASSERT_GT(port, 0);
    set_env(Env1, LIT("LockPort"), get_integer(port, nullptr));
    set_env(Env1, LIT("LockHostName"), n_get_string("127.0.0.1"));
    reset_call_lock_server();

    // A held lock keeps its connection busy, so the second lock opens a
    // second connection; letting that one go leaves it idle.
    call_lock_handle held, released;
    call_lock(&held, LStr("/tick/held"), kCallLockWrite, nullptr, nullptr);
    call_lock(&released, LStr("/tick/released"), kCallLockWrite, nullptr, nullptr);
    ASSERT_EQ(cl_error_check(held.lock), 0);
    ASSERT_EQ(cl_error_check(released.lock), 0);
    ASSERT_EQ(call_lock_connection_count(), 2);
    ASSERT_EQ(call_unlock(released), 0);

    // Ticks within the hour after the last use (one at least, the tick
    // running every hour) leave the idle connection.
    sleep_sec(3590);
    EXPECT_EQ(call_lock_connection_count(), 2);
    // The first tick past the hour closes it; the busy one stays.
    sleep_sec(3700);
    EXPECT_EQ(call_lock_connection_count(), 1);
    EXPECT_EQ(call_lock_count(), 1);
    EXPECT_EQ(lock_server_held(), 1);

    // Released, it is idle from now on and goes within two hours.
    ASSERT_EQ(call_unlock(held), 0);
    EXPECT_EQ(call_lock_count(), 0);
    sleep_sec(7300);
    EXPECT_EQ(call_lock_connection_count(), 0);
  }, 20000));
}

}  // namespace
