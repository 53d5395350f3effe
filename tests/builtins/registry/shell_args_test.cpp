// Arg over argument vectors with and without the "/" marker.
#include "builtins/registry/shell_args.h"

#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

// Records argument vectors with init_sh_arg and checks what Arg reads relative to the "/" marker,
// or relative to the vector's end when it has none. The recorded vector outlasts the call, so a
// test records its own before evaluating.
char kProg[] = "prog";
char kV[] = "v";
char kX[] = "x";
char kMarker[] = "/";
char kLaterMarker[] = "/";
char kA[] = "a";
char kB[] = "b";

constexpr const char* kOver = "\"Arg\" 0x80030502 \"shell argments length over\")";

std::string over_at(int line) { return "%E(L" + std::to_string(line) + " " + kOver; }

TEST(ShellArgs, MarkerFound) {
  builtins_test::start();
  char* no_marker[] = {kProg, kV};
  init_sh_arg(2, no_marker);
  // Without a marker the position is the argument count, one past the last element.
  EXPECT_EQ(shell_arg_marker(), 2);
  char* marker[] = {kProg, kX, kMarker, kA, kB};
  init_sh_arg(5, marker);
  EXPECT_EQ(shell_arg_marker(), 2);
  // Only from index 1 on, and the first one counts.
  char* program_is_slash[] = {kMarker, kA, kLaterMarker, kB};
  init_sh_arg(4, program_is_slash);
  EXPECT_EQ(shell_arg_marker(), 2);
}

TEST(ShellArgs, WithoutMarker) {
  builtins_test::start();
  char* argv[] = {kProg, kV};
  init_sh_arg(2, argv);
  // The base is 2, so -1 reads element 1 and -2 element 0, while 0 and -3 fall outside. The
  // over_at temporaries live until this call ends, which keeps their c_str pointers valid.
  eval_test::run_table({
      {"(Arg 0)", over_at(1).c_str()},
      {"(Arg 1)", over_at(1).c_str()},
      {"(Arg -1)", "^\"v\""},
      {"(Arg -2)", "^\"prog\""},
      {"(Arg -3)", over_at(1).c_str()},
  });
}

TEST(ShellArgs, WithMarker) {
  builtins_test::start();
  char* argv[] = {kProg, kX, kMarker, kA, kB};
  init_sh_arg(5, argv);
  // Index n reads element 2 + n, so 3 asks for element 5 of 5 and fails. Fractions are cut toward
  // zero: -0.5 gives the marker, not "x".
  eval_test::run_table({
      {"(Arg 1)", "^\"a\""},
      {"(Arg 2)", "^\"b\""},
      {"(Arg 0)", "^\"/\""},
      {"(Arg -1)", "^\"x\""},
      {"(Arg 3)", over_at(1).c_str()},
      {"(Arg 1.9)", "^\"a\""},
      {"(Arg -0.5)", "^\"/\""},
      {"(Arg 4294967297)", "^\"a\""},  // the low 32 bits
      {"(Arg 1e300)", over_at(1).c_str()},
      {"(Arg \"1\")", "%E(L1 \"Arg\" 0x80030806 ())"},
      {"(Arg (car 1))", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(Arg)", "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 2 \"maximum\" 2 (Arg)))"},
      {"(Arg 1 2)",
       "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 2 \"maximum\" 2 (Arg 1 2)))"},
  });
}

TEST(ShellArgs, NothingRecorded) {
  builtins_test::start();
  init_sh_arg(0, nullptr);
  eval_test::run_table({
      {"(Arg 1)", "%E(L1 \"Arg\" 0x80010507 \"shell argments initializing is required\")"},
  });
  // Puts a usable vector back, so that the empty one does not stay recorded after this test.
  char* argv[] = {kProg, kX, kMarker, kA, kB};
  init_sh_arg(5, argv);
}

}  // namespace
