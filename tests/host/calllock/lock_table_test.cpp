// The lock server's rule: which held locks keep a request waiting.
#include "server/lockserver/lock_table.h"

#include <gtest/gtest.h>

namespace {

// Grants hand-made locks to a lock table and asks which requests they hold up, then checks who may
// release a lock and what happens when a connection dies. All locks built here share one peer
// value, so only name, type, process and connection tell them apart.
held_lock lock_of(const char* name, bool write, std::int32_t process, std::uint32_t connection = 1) {
  held_lock l;
  l.name = name;
  l.write = write;
  l.process = process;
  l.peer = 0x7F000001;
  l.connection = connection;
  return l;
}

TEST(LockTable, ConflictsFollowTypeNameAndProcess) {
  struct conflict_case {
    held_lock held;
    held_lock request;
    bool conflicts;
  };
  const conflict_case cases[] = {
      {lock_of("/a", true, 1), lock_of("/a", true, 2), true},
      {lock_of("/a", true, 1), lock_of("/a", false, 2), true},
      {lock_of("/a", false, 1), lock_of("/a", true, 2), true},
      {lock_of("/a", false, 1), lock_of("/a", false, 2), false},
      {lock_of("/a/", true, 1), lock_of("/a/b", false, 2), true},  // the folder and a file in it
      {lock_of("/a/b", false, 1), lock_of("/a/", true, 2), true},
      {lock_of("/a/b", true, 1), lock_of("/a/c", true, 2), false},
      {lock_of("/a", true, 1), lock_of("/a", true, 1), false},  // one process: its own business
  };
  for (const conflict_case& c : cases) {
    // A fresh table for each row, so that a lock granted for an earlier row cannot cause a
    // conflict in this one.
    lock_table table;
    table.grant(c.held);
    EXPECT_EQ(!table.conflicts(c.request).empty(), c.conflicts) << c.held.name << " " << c.request.name;
  }
}

TEST(LockTable, ReleaseAndDeadConnections) {
  lock_table table;
  table.grant(lock_of("/a", true, 1, 10));
  table.grant(lock_of("/b", true, 1, 11));
  EXPECT_FALSE(table.release("/a", 11));  // another connection's
  EXPECT_TRUE(table.release("/a", 10));
  EXPECT_FALSE(table.release("/a", 10));
  // The callback answers whether a connection is still alive. It says no for 11, so "/b" is
  // dropped and counted; "/a" was released before, which leaves the table empty.
  EXPECT_EQ(table.drop_dead([](std::uint32_t id) { return id != 11; }), 1);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
