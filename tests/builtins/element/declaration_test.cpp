// The document declaration read by a session interpreter from its peer:
// the encoding switch of that reader, and the stdout and stderr
// redirections, which change that interpreter's streams and never the
// process's standard streams.
#include "host/interp/interp.h"
#include "host/stream.h"
#include "runtime/scheduler/sleep_wake.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <string>

using interp_test::in_task;
using interp_test::open_session;
using interp_test::Peer;

namespace {

// The value of the reply to the request on `line`, or "<none>".
std::string reply_to(Peer& peer, int line) {
  const std::string prefix = "<Result> " + std::to_string(line) + " ";
  std::string text;
  while (peer.read_line(&text, 30))
    if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size(), text.size() - prefix.size() - 9);
  return "<none>";
}

qn_interpreter* session(Peer& peer) {
  int id = open_session(peer);
  return id > 0 ? search_qni_id(static_cast<std::uint32_t>(id)) : nullptr;
}

TEST(Declaration, EncodingSwitchesTheReaderItCameFrom) {
  ASSERT_TRUE(in_task([] {
    // The EUC-JP bytes of one hiragana letter; in the standard encoding
    // (Shift-JIS) they are two half-width katakana.
    Peer plain;
    ASSERT_NE(session(plain), nullptr);
    plain.write("\n(StringLength \"\xa4\xa2\")\n");
    EXPECT_EQ(reply_to(plain, 2), "2");

    Peer switched;
    ASSERT_NE(session(switched), nullptr);
    switched.write("<?qn encoding=\"EUC-JP\"?>\n(StringLength \"\xa4\xa2\")\n");
    EXPECT_EQ(reply_to(switched, 2), "1");
  }));
}

TEST(Declaration, RedirectionStaysWithTheInterpreter) {
  ASSERT_TRUE(in_task([] {
    stream* process_out = s_stdout;
    stream* process_err = s_stderr;
    Peer peer;
    qn_interpreter* qni = session(peer);
    ASSERT_NE(qni, nullptr);
    std::uint32_t id = qni->id;
    peer.write("<?qn stdout=\"x\" stderr=\"y\"?>\n(+ 1 2)\n");
    // The interpreter's replies go to the stream the declaration came
    // from, which is the peer's: the reply still arrives.
    EXPECT_EQ(reply_to(peer, 2), "3");
    EXPECT_EQ(s_stdout, process_out);
    EXPECT_EQ(s_stderr, process_err);
    qni = search_qni_id(id);
    ASSERT_NE(qni, nullptr);
    EXPECT_EQ(qni->output, qni->input);
    EXPECT_EQ(qni->error, qni->input);
    close_interpreter(id);
    for (int i = 0; i < 10 && search_qni_id(id) != nullptr; ++i) sleep_sec(1);
    EXPECT_EQ(search_qni_id(id), nullptr);
    // The process's streams outlive the interpreter and still write.
    EXPECT_EQ(s_stdout, process_out);
    EXPECT_GE(s_printf(s_stderr, "%s", ""), 0);
  }));
}

TEST(Declaration, ChainLeavesTheStreamsAsTheyAre) {
  ASSERT_TRUE(in_task([] {
    stream* process_out = s_stdout;
    Peer peer;
    qn_interpreter* qni = session(peer);
    ASSERT_NE(qni, nullptr);
    std::uint32_t id = qni->id;
    stream* own_out = qni->output;
    peer.write("<?qn stdout=\"chain\" stderr=\"chain\"?>\n(+ 2 2)\n");
    EXPECT_EQ(reply_to(peer, 2), "4");
    qni = search_qni_id(id);
    ASSERT_NE(qni, nullptr);
    EXPECT_EQ(qni->output, own_out);
    EXPECT_EQ(s_stdout, process_out);
    close_interpreter(id);
  }));
}

// stdout="chain": what the interpreter's forms print goes to its peer as
// PrintChain requests, each waited for, and the process's standard
// output is left alone; another interpreter's prints are not redirected.
TEST(Declaration, ChainSendsWhatTheFormsPrintToThePeer) {
  ASSERT_TRUE(in_task([] {
    stream* process_out = s_stdout;
    Peer peer;
    qn_interpreter* qni = session(peer);
    ASSERT_NE(qni, nullptr);
    std::uint32_t id = qni->id;
    peer.write("<?qn stdout=\"chain\"?>\n(PrintStd \"hi\")\n");
    // The code-set announcement and the declaration's own (empty) reply
    // may come first.
    // The request's line: the opening's newline, read off already, is the
    // first line this end wrote.
    std::string request;
    std::string before;
    int line = 2;
    while (peer.read_line(&request, 30) && request.rfind("(PrintChain", 0) != 0) {
      before += request + "\n";
      ++line;
    }
    EXPECT_EQ(before.find("hi"), std::string::npos) << before;
    EXPECT_EQ(request.rfind("(PrintChain \"o\" #", 0), 0u) << request;
    // The text goes as a raw value of 32-bit codes, most significant first.
    EXPECT_NE(request.find(std::string("\0\0\0h\0\0\0i", 8)), std::string::npos) << request;
    EXPECT_EQ(s_stdout, process_out);
    // The print waits for the peer's answer; then the request is replied.
    peer.write("<Result> " + std::to_string(line) + " 2</Result>\n");
    EXPECT_EQ(reply_to(peer, 2), "()");
    qni = search_qni_id(id);
    ASSERT_NE(qni, nullptr);
    EXPECT_NE(qni->std_out, nullptr);
    EXPECT_NE(qni->std_out, qni->output) << "replies do not go through the chain";

    Peer other;
    qn_interpreter* plain = session(other);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->std_out, nullptr);
    other.write("(+ 1 1)\n");
    EXPECT_EQ(reply_to(other, 1), "2");
    close_interpreter(id);
    for (int i = 0; i < 10 && search_qni_id(id) != nullptr; ++i) sleep_sec(1);
    EXPECT_EQ(search_qni_id(id), nullptr);
    EXPECT_EQ(s_stdout, process_out);
  }));
}

}  // namespace