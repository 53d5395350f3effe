// PrintChain's pieces printed on the standard streams, its checks, and
// the interpreter link of chained printing and of SetResultFormat.
#include "builtins/print/interp_link.h"
#include "host/stream.h"
#include "host/stream_kind.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text as 32-bit codes, most significant byte first, and `extra` bytes
// of a partial last group.
std::vector<unsigned char> piece(const std::string& text, int extra) {
  // "h" becomes the bytes 0 0 0 'h', so piece("hi", 1) is 2 * 4 + 1 = 9 bytes long.
  std::vector<unsigned char> bytes;
  for (unsigned char c : text) {
    for (int i = 0; i < 3; ++i) bytes.push_back(0);
    bytes.push_back(c);
  }
  for (int i = 0; i < extra; ++i) bytes.push_back('z');
  return bytes;
}

// results holds the printed values of the expressions; out and err hold what was written on the
// two standard streams meanwhile.
struct captured {
  std::string results;
  std::string out;
  std::string err;
};

// Runs the text with both standard streams replaced by string streams and the bytes bound to the
// name piece.
captured run_with_piece(const std::string& text, const std::vector<unsigned char>& bytes) {
  captured c;
  stream* saved_out = s_stdout;
  stream* saved_err = s_stderr;
  stream* out = s_open_string_write(&utf8_cm);
  stream* err = s_open_string_write(&utf8_cm);
  s_stdout = out;
  s_stderr = err;
  c.results = eval_test::run(text, [&](qnisp_env* env) {
    set_env(env, to_l_string(std_cm, "piece"), get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  });
  // The saved streams go back before the captures are closed, so s_stdout and s_stderr do not stay
  // on closed streams.
  s_stdout = saved_out;
  s_stderr = saved_err;
  // The text is copied out before the stream is closed; a null result leaves the field empty.
  if (const char* s = s_get_string(out)) c.out = s;
  if (const char* s = s_get_string(err)) c.err = s;
  s_close(out);
  s_close(err);
  return c;
}

TEST(PrintChain, PiecesPrinted) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    captured c = run_with_piece("(PrintChain \"o\" piece)", piece("hi", 1));
    // The 9 counts bytes, not characters: two whole groups and the single byte left over, which
    // prints nothing.
    EXPECT_EQ(c.results, "9");  // the bytes of the piece, the partial group too
    EXPECT_EQ(c.out, "hi");
    c = run_with_piece("(PrintChain \"e\" piece)", piece("err", 0));
    EXPECT_EQ(c.results, "12");
    EXPECT_EQ(c.err, "err");
    EXPECT_EQ(c.out, "");
    // A string that names no stream and a value that is not a string are refused with different
    // codes.
    c = run_with_piece("(PrintChain \"x\" piece)", piece("a", 0));
    EXPECT_EQ(c.results, "%E(L1 \"PrintChain\" 0x80040503 \"invalid parameter\")");
    c = run_with_piece("(PrintChain 5 piece)", piece("a", 0));
    EXPECT_EQ(c.results, "%E(L1 \"PrintChain\" 0x80030806 \"type missmatch\")");
  }));
}

TEST(PrintChain, NoStream) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    stream* saved = s_stdout;
    // Opened and closed again only to get a handle whose stream is gone.
    stream* gone = s_open_string_write(&utf8_cm);
    s_close(gone);
    s_stdout = gone;  // a dead handle
    // run_with_piece would put its own streams in place of the dead handle, so the piece is bound
    // here directly.
    std::string result = eval_test::run("(PrintChain \"o\" piece)", [](qnisp_env* env) {
      unsigned char bytes[4] = {0, 0, 0, 'a'};
      set_env(env, to_l_string(std_cm, "piece"), get_raw(bytes, 4));
    });
    s_stdout = saved;
    EXPECT_EQ(result, "%E(L1 \"PrintChain\" 0x80040a12 \"access stream\")");
  }));
}

// Stand behind kLink in place of a real interpreter: its flag word and its id, where -1 means no
// interpreter.
std::uint32_t g_flags = 0;
int g_iid = -1;
// The lambdas capture nothing and read the two globals, so a test steers the link by assigning to
// them.
const print_interp_link kLink = {[]() { return &g_flags; }, []() { return g_iid; }};

TEST(PrintChain, InterpreterLink) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    set_print_interp_link(&kLink);
    g_flags = 0x10;  // other bits of the word stay
    EXPECT_EQ(eval_test::run("([SetResultFormat mode=\"html\" indent=\"on\"])"), "(\"mode:HTML\" \"indent:on\")");
    // mode="html" adds 0x80 and indent="on" adds 2 to the 0x10 already there, which makes 0x92.
    EXPECT_EQ(g_flags, 0x10u | 0x80u | 2u);
    g_flags = 3;
    // Without attributes the answer names no mode and gives indent as off, although the word
    // starts with bit 2 set.
    EXPECT_EQ(eval_test::run("(SetResultFormat)"), "(\"indent:off\")");
    // Not the evaluator task of an interpreter: nothing is chained.
    stream* saved_out = s_stdout;
    stream* saved_err = s_stderr;
    g_iid = -1;
    EXPECT_EQ(eval_test::run("([PrintChain sync=\"entry\"])"), "()");
    EXPECT_EQ(s_stdout, saved_out);
    g_iid = 7;
    EXPECT_EQ(eval_test::run("([PrintChain sync=\"entry\"])"), "()");
    // The finding is kept in a variable and checked only after the real streams are back, so a
    // failure is not reported while they are replaced.
    bool chained = s_stdout != saved_out && s_get_kind(s_stdout) != nullptr && s_get_kind(s_stdout)->letter == 'c' &&
                   s_get_kind(s_stderr) != nullptr && s_get_kind(s_stderr)->letter == 'c';
    stream* chain_out = s_stdout;
    stream* chain_err = s_stderr;
    s_stdout = saved_out;
    s_stderr = saved_err;
    // The two chain streams are closed here, once the standard streams no longer refer to them.
    s_close(chain_out);
    s_close(chain_err);
    // The link and the id are global, so they are reset for the tests that run after this one.
    set_print_interp_link(nullptr);
    g_iid = -1;
    EXPECT_TRUE(chained);
  }));
}

}  // namespace
