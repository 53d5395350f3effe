// The script directory per interpreter: two interpreters' tasks setting
// theirs at once each keep their own, and tasks without an interpreter
// share the process-wide one, which is every interpreter's default.
#include "builtins/file/script_path.h"
#include "host/interp/interp.h"
#include "runtime/scheduler/task.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct loader {
  const char* dir;
  std::string seen;
  bool done = false;
};

// Sets its directory, lets the other task run, then reads it back.
void load_in_interpreter(void* argument) {
  auto* l = static_cast<loader*>(argument);
  int id = open_self_interpreter(Env1);
  set_script_path(std::string(l->dir) + "script.qn");
  sleep_sec(1);
  l->seen = get_script_path();
  close_interpreter(static_cast<std::uint32_t>(id));
  l->done = true;
}

TEST(ScriptDirectory, EachInterpreterKeepsItsOwn) {
  ASSERT_TRUE(interp_test::in_task([] {
    set_script_path("/process/default.qn");
    loader a{"/a/", {}, false}, b{"/b/", {}, false};
    create_task(&load_in_interpreter, &a, 3, "loader a");
    create_task(&load_in_interpreter, &b, 3, "loader b");
    while (!a.done || !b.done) sleep_sec(1);
    EXPECT_EQ(a.seen, "/a/");
    EXPECT_EQ(b.seen, "/b/");
    // Neither touched the process-wide directory.
    EXPECT_EQ(get_script_path(), "/process/");
  }));
}

TEST(ScriptDirectory, AnInterpreterStartsFromTheProcessDirectory) {
  ASSERT_TRUE(interp_test::in_task([] {
    set_script_path("/shared/x.qn");
    int id = open_self_interpreter(Env1);
    EXPECT_EQ(get_script_path(), "/shared/");
    set_script_path("/mine/y.qn");
    EXPECT_EQ(get_script_path(), "/mine/");
    close_self_interpreter();
    (void)id;
    EXPECT_EQ(get_script_path(), "/shared/");
  }));
}

}  // namespace
