// The interpreter builtins as QN text: OpenInterpreter's kinds and option
// errors, GetQNIinfo, and a file interpreter that replies into a file.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using interp_test::eval_text_value;
using interp_test::in_task;
using interp_test::printed;

namespace {

struct ErrorCase {
  const char* text;
  std::uint32_t code;
  const char* function;
};

std::string narrow(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

TEST(Builtins, BadOptionsGiveTheirErrors) {
  const ErrorCase rows[] = {
      {"(OpenInterpreter \"telepathy\" ())", 0x80040503, "OpenInterpreter"},
      {"(OpenInterpreter \"accept\" () (Port \"9\"))", 0x80030806, "Port"},
      {"(OpenInterpreter \"accept\" () (Environment \"other\"))", 0x80040503, "Environment"},
      {"(OpenInterpreter \"accept\" () (FormatMode \"tex\"))", 0x80040503, "FormatMode"},
      {"(OpenInterpreter \"accept\" () (Type \"nothing\"))", 0x80040503, "Type in OpenInterpreter"},
      {"(OpenInterpreter \"accept\" () (SilentTimeout \"long\"))", 0x80030806, "SilentTimeout"},
      {"(OpenInterpreter \"accept\" () (Permission (list \"a\") (Allow \"ip\" \"300.1.1.1\" 5)))", 0x80030806, "allow/deny"},
      {"(OpenInterpreter \"accept\" () (Permission (list \"a\") (Deny \"planet\")))", 0x80040503, "allow/deny"},
      {"(OpenInterpreter \"file\" ())", 0x80040a12, "OpenInterpreter"},
      {"(OpenInterpreter \"file\" () (InputFileName \"/nonexistent/x.qn\"))", 0x80040a12, "OpenInterpreter"},
      {"(GetQNIinfo \"1\")", 0x80030806, "GetQNIinfo"},
      {"(GetQNIinfo 99999)", 0x80040501, "GetQNIinfo"},
      {"(DelayAppend 1)", 0x80040608, "DelayAppend"},
  };
  ASSERT_TRUE(in_task([&rows] {
    int before = open_interpreter_count();
    for (const ErrorCase& row : rows) {
      qnisp_env* env = new_env(Env1);
      qn_sexp* value = eval_text_value(env, row.text);
      ASSERT_EQ(get_type(value), SEXP_ERROR) << row.text << " gave " << printed(value);
      EXPECT_EQ(as_error(value)->code, row.code) << row.text;
      EXPECT_EQ(narrow(as_error(value)->function_name), row.function) << row.text;
    }
    EXPECT_EQ(open_interpreter_count(), before) << "a failed set-up left an interpreter behind";
  }));
}

TEST(Builtins, GetQNIinfoDescribesTheCallersInterpreter) {
  ASSERT_TRUE(in_task([] {
    int id = open_self_interpreter(Env1);
    qn_sexp* info = eval_text_value(new_env(Env1), "(GetQNIinfo 0)");
    std::string text = printed(info);
    EXPECT_EQ(text.rfind("(qni-info (iid " + std::to_string(id) + ")", 0), 0u) << text;
    EXPECT_NE(text.find("(delay-que-count 0))"), std::string::npos) << text;
    EXPECT_EQ(printed(eval_text_value(new_env(Env1), "(GetIid)")), std::to_string(id));
    int limit = 0;
    EXPECT_EQ(printed(eval_text_value(new_env(Env1), "(qv-cpu)")),
              "((fd " + std::to_string(s_check_resource2(&limit)) + "))");
    // Time-outs given with units are kept in seconds.
    qnisp_env* env = new_env(Env1);
    qn_sexp* listener = nullptr;
    interp_test::open_on_free_port(
        env,
        [](int port) {
          return "(OpenInterpreter \"accept\" () (Port " + std::to_string(port) +
                 ") (SilentTimeout 2min) (ConnectionTimeout 1h))";
        },
        &listener);
    ASSERT_EQ(get_type(listener), SEXP_INTEGER) << printed(listener);
    std::string described = printed(eval_text_value(env, "(GetQNIinfo " + printed(listener) + ")"));
    EXPECT_NE(described.find("(connection-timeout 3600) (silent-timeout 120)"), std::string::npos) << described;
    close_interpreter(static_cast<std::uint32_t>(as_integer(listener)->value));
    close_self_interpreter();
  }));
}

// GetCPUStatus's io entry shows what the reader of the interpreter's input
// holds: the buffer's text, its byte count and the read position; an
// interpreter that nothing reads has none.
TEST(Builtins, GetCPUStatusShowsTheReadersBuffer) {
  ASSERT_TRUE(in_task([] {
    interp_test::Peer peer;
    int id = interp_test::open_session(peer);
    ASSERT_GT(id, 0);
    peer.write("(+ 1 2)\n(list 9");
    std::string line;
    ASSERT_TRUE(peer.read_line(&line));
    EXPECT_EQ(line, "<Result> 1 3</Result>");
    std::string status = printed(eval_text_value(new_env(Env1), "(GetCPUStatus " + std::to_string(id) + ")"));
    EXPECT_NE(status.find("(a-type 5)"), std::string::npos) << status;
    std::size_t io = status.find("(io ");
    ASSERT_NE(io, std::string::npos) << status;
    EXPECT_EQ(status.substr(io), "(io \"(+ 1 2)\\n(list 9\" 15 15))") << status;
    peer.close();
    int self = open_self_interpreter(Env1);
    std::string own = printed(eval_text_value(new_env(Env1), "(GetCPUStatus " + std::to_string(self) + ")"));
    EXPECT_EQ(own.find("(io "), std::string::npos) << own;
    EXPECT_NE(own.find("(live "), std::string::npos) << own;
    close_self_interpreter();
  }));
}

// A file interpreter reads its input file and replies, by line, into its
// output file.
TEST(Builtins, FileInterpreterRepliesIntoItsOutputFile) {
  char dir[] = "/tmp/interp-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.qn";
  std::string out = std::string(dir) + "/out.txt";
  std::ofstream(in) << "(+ 1 2)\n\n(list 4 5)\n";
  ASSERT_TRUE(in_task([&in, &out] {
    std::string text = "(OpenInterpreter \"file\" () (InputFileName \"" + in + "\") (OutputFileName \"" + out + "\"))";
    qn_sexp* id = eval_text_value(new_env(Env1), text);
    ASSERT_EQ(get_type(id), SEXP_INTEGER) << printed(id);
    for (int i = 0; i < 20 && search_qni_id(static_cast<std::uint32_t>(as_integer(id)->value)) != nullptr; ++i)
      sleep_sec(1);
    EXPECT_EQ(search_qni_id(static_cast<std::uint32_t>(as_integer(id)->value)), nullptr);
  }));
  std::stringstream written;
  written << std::ifstream(out).rdbuf();
  EXPECT_EQ(written.str(), "<Result> 1 3</Result>\n<Result> 3 (4 5)</Result>\n");
}

}  // namespace
