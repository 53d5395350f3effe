/*
 * Dumps three parses to stderr and checks only that the task finishes; the piped text is written
 * and its writing end closed before parsing starts, so the reader meets the end of input instead
 * of waiting.
 */
#include "tests/lang/reader/reader_support.h"
#include "host/stream.h"
#include "lang/read.h"
#include "lang/print.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
using namespace reader_test;
TEST(Dbg, One) {
  ASSERT_TRUE(in_task([] {
    stream* ends[2];
    s_open_fpipe(ends);
    const char head[] = "(one \"two\" <t a=\"1\">";
    s_write(ends[0], head, (int)strlen(head));
    const char tail[] = "3</t> 4km) rest";
    s_write(ends[0], tail, (int)strlen(tail));
    s_close(ends[0]);
    qn_sexp* d = n_init_parse(ends[1], "p", nullptr);
    fprintf(stderr, "%s\n", dump(d).c_str());
    fprintf(stderr, "%s\n", dump(read_all("(a) rest")).c_str());
    fprintf(stderr, "%s\n", dump(read_all("(a) 4km) rest")).c_str());
  }));
}
