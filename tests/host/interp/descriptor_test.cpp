// Descriptor interpreters over pipes and socket pairs that the test holds
// the other ends of: they answer every request until the end of their
// input, not only the first one.
#include "host/interp/interp_internal.h"
#include "lang/heap/gc.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

// Reads what arrives on a non-blocking descriptor, letting the event loop
// run between attempts, until `until` has come, the end of the data, or
// about `seconds` pass.
std::string read_until(int fd, const std::string& until, int seconds = 10) {
  std::string received;
  for (int i = 0; i < seconds * 20; ++i) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (received.find(until) != std::string::npos) break;
      continue;
    }
    if (n == 0) break;
    sleep_sec(0);
    usleep(50000);
  }
  return received;
}

// Waits until no interpreter has the id.
bool ends(std::uint32_t id, int seconds = 10) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (search_qni_id(id) == nullptr || search_qni_id(id)->state == kStateClosed) return true;
    sleep_sec(0);
    usleep(50000);
  }
  return false;
}

struct Ends {
  int ours_write;   // the test writes requests here
  int ours_read;    // and reads replies here
  int theirs_in;    // the interpreter's input descriptor
  int theirs_out;   // its output descriptor
};

Ends pipes() {
  int to_interp[2], from_interp[2];
  EXPECT_EQ(pipe(to_interp), 0);
  EXPECT_EQ(pipe(from_interp), 0);
  fcntl(from_interp[0], F_SETFL, O_NONBLOCK);
  return {to_interp[1], from_interp[0], to_interp[0], from_interp[1]};
}

Ends socket_pair() {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  return {pair[0], pair[0], pair[1], pair[1]};
}

struct Case {
  const char* name;
  Ends (*make)();
};

class DescriptorInterpreter : public ::testing::TestWithParam<Case> {};

TEST_P(DescriptorInterpreter, AnswersEveryRequestUntilTheEndOfInput) {
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([] {
    Ends e = GetParam().make();
    qnisp_env* env = new_env(Env1);
    std::string open = "(OpenInterpreter \"descripter\" () (InputDescripter " + std::to_string(e.theirs_in) +
                       ") (OutputDescripter " + std::to_string(e.theirs_out) + "))";
    qn_sexp* id = eval_text_value(env, open);
    ASSERT_EQ(get_type(id), SEXP_INTEGER) << printed(id);
    auto iid = static_cast<std::uint32_t>(as_integer(id)->value);
    // Requests written one at a time, each after the previous answer, on
    // lines 1, 2 and 4 (a request over two lines).
    ASSERT_EQ(write(e.ours_write, "(+ 1 2)\n", 8), 8);
    std::string first = read_until(e.ours_read, "</Result>\n");
    EXPECT_NE(first.find("<Result> 1 3</Result>\n"), std::string::npos) << first;
    ASSERT_EQ(write(e.ours_write, "(* 4 5)\n", 8), 8);
    std::string second = read_until(e.ours_read, "</Result>\n");
    EXPECT_EQ(second, "<Result> 2 20</Result>\n");
    ASSERT_EQ(write(e.ours_write, "\n(list 7\n 8)\n", 13), 13);
    std::string third = read_until(e.ours_read, "</Result>\n");
    EXPECT_EQ(third, "<Result> 4 (7 8)</Result>\n");
    EXPECT_TRUE(check_iid(iid) == 1);
    // The end of the input ends the interpreter, which closes its ends.
    close(e.ours_write);
    EXPECT_TRUE(ends(iid));
    if (e.ours_read != e.ours_write) close(e.ours_read);
  }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DescriptorInterpreter,
                         ::testing::Values(Case{"pipes", &pipes}, Case{"socket_pair", &socket_pair}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorInterpreterSetUp, ClosedDescriptorIsRefused) {
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    qnisp_env* env = new_env(Env1);
    std::string open = "(OpenInterpreter \"descripter\" () (InputDescripter " + std::to_string(fds[0]) + "))";
    qn_sexp* result = eval_text_value(env, open);
    EXPECT_EQ(get_type(result), SEXP_ERROR) << printed(result);
  }));
}

}  // namespace
