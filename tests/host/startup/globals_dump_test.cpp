// The lines of the globals dump and its once-only opening.
#include "host/startup/globals_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct SEM_stand_in {
  int value;
};
SEM_stand_in block_lock;
int* list_head = nullptr;

TEST(GlobalsDump, HeadingsAndExpressionsOnceOnly) {
  char name[] = "/tmp/keldar-global.XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  sg_title("dropped.cpp");  // before the dump is open: nothing
  init_sg_at(name);
  sg_title("runtime/memory/d_alloc.cpp");
  sg("SEM", "block_lock", &block_lock);
  sg("int*", "list_head", &list_head);
  end_sg();
  sg("SEM", "after_end", &block_lock);
  init_sg_at(name);  // a second opening does nothing, even after end_sg
  sg("SEM", "second", &block_lock);
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "\nruntime/memory/d_alloc.cpp\n\nblock_lock\t\t*((SEM*)0x%lx)\nlist_head\t\t*((int**)0x%lx)\n",
                reinterpret_cast<unsigned long>(&block_lock), reinterpret_cast<unsigned long>(&list_head));
  EXPECT_EQ(text.str(), expected);
  ::unlink(name);
}

}  // namespace
