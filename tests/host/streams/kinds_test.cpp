// The file, terminal, pipe and chain kinds.
#include "host/stream.h"
#include "host/stream_chain.h"
#include "host/stream_kind.h"
#include "host/stream_socket.h"
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using keldar_test::run_stream_task;
using keldar_test::written_text;

namespace {

// The process id in the name keeps test programs that run at the same time off each other's files.
std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/keldar_stream_" + std::to_string(getpid()) + "_" + name;
}

TEST(FileStream, MissingFileGivesNullAndCountsNothing) {
  run_stream_task([] {
    // Called with null it only gives the number of descriptors counted now. The tests compare with
    // this starting value because other streams may be open already.
    int before = s_check_resource2(nullptr);
    // Cleared so that the value checked below can only come from the failed open.
    errno = 0;
    EXPECT_EQ(s_open_file(temp_path("missing/none").c_str(), O_RDONLY, 0), nullptr);
    EXPECT_EQ(errno, U_ENOENT);
    EXPECT_EQ(s_check_resource2(nullptr), before);
  });
}

TEST(FileStream, WriteSeekReadAndCount) {
  run_stream_task([] {
    std::string path = temp_path("rw");
    int before = s_check_resource2(nullptr);
    stream* s = s_open_file(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s_get_mode(s), 2);
    EXPECT_EQ(s_check_resource2(nullptr), before + 1);
    EXPECT_EQ(s_printf(s, "line %d\n", 1), 7);
    EXPECT_EQ(s_write(s, "tail", 4), 4);
    EXPECT_EQ(s_flush(s), 0);
    EXPECT_EQ(s_seek_file(s, 0, SEEK_SET), 0);
    char buffer[32];
    // The read asks for 32 bytes and gets the 7 + 4 = 11 that the file holds; the next one gives 0
    // for the end of the file, not an error.
    EXPECT_EQ(s_read(s, buffer, sizeof buffer), 11);
    EXPECT_EQ(std::string(buffer, 11), "line 1\ntail");
    EXPECT_EQ(s_read(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(s_check_resource2(nullptr), before);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask removes the file type bits. Mode 0600 grants nothing to group or others, so the
    // usual umask does not change it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    unlink(path.c_str());
  });
}

TEST(FileStream, SeekOnTheStandardInputFails) {
  run_stream_task([] { EXPECT_EQ(s_seek_file(s_stdin, 0, SEEK_SET), -1); });
}

TEST(FileStream, StreamOverDescriptorTwoNeverClosesIt) {
  run_stream_task([] {
    // A negative descriptor is refused with null before any stream exists.
    EXPECT_EQ(s_open_file_descripter(-1, &s_file_table), nullptr);
    stream* s = s_open_file_descripter(2, &s_file_table);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s_get_mode(s), 0);
    // The close reports -1 and the stream is gone afterwards, but descriptor 2 stays open. Closing
    // it would take the standard error away from the rest of the test program.
    EXPECT_EQ(s_close(s), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    EXPECT_EQ(s_exist(s), 0);
  });
}

TEST(FileStream, DescriptorStreamIsClosedAndUncounted) {
  run_stream_task([] {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int before = s_check_resource2(nullptr);
    // From here on the stream owns the read end, and closing the stream closes the descriptor. The
    // write end stays with the test.
    stream* s = s_open_descripter(pipe_ends[0], &s_file_table);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s_check_resource2(nullptr), before + 1);
    EXPECT_GE(max_fid, pipe_ends[0]);
    ASSERT_EQ(write(pipe_ends[1], "hi", 2), 2);
    char buffer[4];
    // Returns with the two bytes that are there and does not wait to fill all four.
    EXPECT_EQ(s_read(s, buffer, 4), 2);
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(s_check_resource2(nullptr), before);
    // A failing F_GETFD shows that the descriptor itself was closed, not just the stream over it.
    EXPECT_EQ(fcntl(pipe_ends[0], F_GETFD), -1);
    close(pipe_ends[1]);
  });
}

TEST(FileStream, ResourceCheckAtHalfTheLimit) {
  run_stream_task([] {
    int limit = 0;
    int open_now = s_check_resource2(&limit);
    EXPECT_GT(limit, 0);
    std::vector<stream*> files;
    // The check still passes at exactly half the limit and fails one above it: with a limit of
    // 1024 it accepts 512 open descriptors and refuses at 513.
    while (s_check_resource2(nullptr) <= limit / 2) {
      EXPECT_EQ(s_check_resource(), 0);
      stream* s = s_open_file("/dev/null", O_RDONLY, 0);
      ASSERT_NE(s, nullptr);
      files.push_back(s);
    }
    EXPECT_EQ(s_check_resource(), -1);
    for (stream* s : files) s_close(s);
    EXPECT_EQ(s_check_resource2(nullptr), open_now);
  });
}

// The collector's stand-in: frees one file when descriptors run out.
std::vector<stream*> g_spare_files;
// Counts the calls of free_one_file, including those that find nothing to close.
int g_gc_runs = 0;

void free_one_file() {
  ++g_gc_runs;
  if (!g_spare_files.empty()) {
    // Closing one stream frees one descriptor, just enough for the open that is tried again.
    s_close(g_spare_files.back());
    g_spare_files.pop_back();
  }
}

TEST(FileStream, OutOfDescriptorsRunsTheCollectorOnceAndRetries) {
  run_stream_task([] {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Fill the descriptors up to a low limit.
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the saved value can be put back
    // without special rights.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
      stream* s = s_open_file("/dev/null", O_RDONLY, 0);
      if (s == nullptr) break;
      // Kept open so that the descriptors stay used up and free_one_file has something to close
      // later.
      g_spare_files.push_back(s);
    }
    EXPECT_EQ(errno, U_EMFILE);
    // With the collector in place the same open succeeds: the first try finds no descriptor,
    // free_one_file closes one stream and the second try takes its place.
    stream_gc = &free_one_file;
    stream* s = s_open_file("/dev/null", O_RDONLY, 0);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(g_gc_runs, 1);
    // Taken out again before the clean-up, so that no later open in this program calls
    // free_one_file.
    stream_gc = nullptr;
    s_close(s);
    for (stream* f : g_spare_files) s_close(f);
    setrlimit(RLIMIT_NOFILE, &saved);
  });
}

TEST(SocketStream, StreamOverABareDescriptorIsNeverConnected) {
  run_stream_task([] {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int before = s_check_resource2(nullptr);
    stream* s = s_open_descripter(pair[0], &s_socket_table);
    ASSERT_NE(s, nullptr);
    // The descriptor is one end of a connected pair, but the stream did not make the connection
    // itself and so treats it as bare.
    EXPECT_EQ(s_get_socket_state(s), kSocketBare);
    EXPECT_EQ(s_check_resource2(nullptr), before + 1);
    char byte = 'x';
    errno = 0;
    // Fails at once instead of waiting for the other end. The buffer is cleared on the way, which
    // is why the 'x' put there before reads as 0 afterwards.
    EXPECT_EQ(s_read(s, &byte, 1), -1);
    EXPECT_EQ(errno, U_EPIPE);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(s_get_socketip(s), 0u);
    // A stream that cannot be read still owns its descriptor, so the close must release and
    // uncount it.
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(s_check_resource2(nullptr), before);
    EXPECT_EQ(fcntl(pair[0], F_GETFD), -1);
    close(pair[1]);
  });
}

std::vector<int> g_lines;
bool g_opened = false;

// Called with at_open set when the terminal is opened, and afterwards with the length of each line
// that has been read.
void note_line(stream*, int count, bool at_open) {
  if (at_open) {
    g_opened = true;
  } else {
    g_lines.push_back(count);
  }
}

TEST(TerminalStream, LineFunctionGetsTheLengthOfEachLine) {
  run_stream_task([] {
    stream* real_stdin = s_stdin;
    // The terminal takes its input from s_stdin, so a string stream of 6 bytes takes its place for
    // the test.
    s_stdin = s_open_string_read("ab\ncd\n", &utf8_cm, 6, 1);
    g_lines.clear();
    stream* t = s_open_terminal(&note_line);
    EXPECT_TRUE(g_opened);
    char buffer[16];
    // The read hands over all 6 bytes with their line feeds, while the line function gets 2 and 2,
    // the lengths without them.
    EXPECT_EQ(s_read(t, buffer, 16), 6);
    EXPECT_EQ(g_lines, (std::vector<int>{2, 2}));
    EXPECT_EQ(s_close(t), 0);
    // Closes the string stream while s_stdin still points at it. Were the saved stream put back
    // first, this would close the real standard input.
    s_close(s_stdin);
    s_stdin = real_stdin;
    EXPECT_EQ(s_exist(s_stdin), 1);
  });
}

TEST(PipeStream, BytesWrittenOnOneEndAreReadOnTheOther) {
  run_stream_task([] {
    stream* ends[2] = {nullptr, nullptr};
    ASSERT_EQ(s_open_fpipe(ends), 0);
    EXPECT_EQ(s_write(ends[0], "ping", 4), 4);
    // Bytes written on one end wait at the other end only; each direction is counted by itself, so
    // the writer's own end still shows 0.
    EXPECT_EQ(s_get_fpipe_data_size(ends[1]), 4);
    EXPECT_EQ(s_get_fpipe_data_size(ends[0]), 0);
    char buffer[8];
    EXPECT_EQ(s_read(ends[1], buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(s_printf(ends[1], "pong"), 4);
    EXPECT_EQ(s_read(ends[0], buffer, 2), 2);
    EXPECT_EQ(s_read(ends[0], buffer + 2, 8), 2);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    // A pipe has no network peer, so the address it reports is simply the one stored here.
    EXPECT_EQ(s_set_fpipe_ip_addr(ends[0], 0x7f000001u), 0);
    EXPECT_EQ(s_get_socketip(ends[0]), 0x7f000001u);
    s_close(ends[0]);
    s_close(ends[1]);
  });
}

TEST(PipeStream, ReaderWaitsForBytesAndSeesTheEndAtTheClose) {
  run_stream_task([] {
    stream* ends[2];
    ASSERT_EQ(s_open_fpipe(ends), 0);
    // These are static because the task function captures nothing, and they are reset by hand
    // because static values outlive a run.
    static std::string got;
    // The read asks for at most 16 bytes, so 99 can never be its result and a 0 found later must
    // come from the reader.
    static int last = 99;
    got.clear();
    static stream* reader_end;
    reader_end = ends[1];
    static bool done = false;
    done = false;
    create_task(
        [](void*) {
          char buffer[16];
          int n;
          while ((n = s_read(reader_end, buffer, 16)) > 0) got.append(buffer, static_cast<std::size_t>(n));
          // Keeps the result that ended the loop: 0 for a regular end, negative for an error.
          last = n;
          done = true;
        },
        nullptr, 3, "pipe_reader");
    // Nothing has been written yet, so the reader must be waiting inside s_read and not have taken
    // the empty pipe for its end.
    sleep_sec(1);
    EXPECT_TRUE(got.empty());
    s_write(ends[0], "abc", 3);
    sleep_sec(1);
    EXPECT_EQ(got, "abc");
    // After this the reader sees the end as 0, while writing on the end that is left fails with
    // U_EPIPE.
    s_close(ends[0]);
    sleep_sec(1);
    EXPECT_TRUE(done);
    EXPECT_EQ(last, 0);
    errno = 0;
    EXPECT_EQ(s_write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, U_EPIPE);
    s_close(ends[1]);
  });
}

TEST(PipeStream, WaitFlushEndsAtTheOtherEndsFlushOrClose) {
  run_stream_task([] {
    static stream* ends[2];
    ASSERT_EQ(s_open_fpipe(ends), 0);
    create_task(
        [](void*) {
          // Sets the times checked below: the flush comes two seconds after the start and the
          // close two seconds after that.
          sleep_sec(2);
          s_flush(ends[0]);
          sleep_sec(2);
          s_close(ends[0]);
        },
        nullptr, 3, "pipe_flusher");
    std::uint32_t start = platform::mono_seconds();
    EXPECT_EQ(s_wait_flush_fpipe(ends[1]), 0);
    EXPECT_EQ(platform::mono_seconds() - start, 2u);
    // The second wait has no flush to end it, so it lasts until the close at four seconds and
    // reports that as a negative result.
    EXPECT_LT(s_wait_flush_fpipe(ends[1]), 0);
    EXPECT_EQ(platform::mono_seconds() - start, 4u);
    s_close(ends[1]);
    // Now this end is closed too, and the pipe functions answer -1 for a dead stream.
    EXPECT_EQ(s_wait_flush_fpipe(ends[1]), -1);
    EXPECT_EQ(s_get_fpipe_data_size(ends[1]), -1);
  });
}

TEST(PipeStream, PipeFunctionsRefuseOtherKinds) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    EXPECT_EQ(s_get_fpipe_data_size(s), -1);
    EXPECT_EQ(s_set_fpipe_ip_addr(s, 1), -1);
    EXPECT_EQ(s_wait_flush_fpipe(s), -1);
    s_close(s);
  });
}

// A forwarder that records the pieces, and can answer with an error.
std::vector<std::string> g_pieces;
// Filled together with g_pieces, so entry i is the channel of piece i.
std::vector<char> g_channels;
bool g_fail_replies = false;
int g_began = 0;
int g_ended = 0;

// The three functions are called when forwarding begins, for each piece and when forwarding ends.
const chain_forwarder g_recorder = {
    [] { ++g_began; },
    [](int iid, char channel, const unsigned char* bytes, std::int32_t length) {
      EXPECT_EQ(iid, 7);
      // The piece is recorded only after this second, so a flush that did not wait for the replies
      // would leave g_pieces incomplete.
      sleep_sec(1);  // the reply takes a while
      g_pieces.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
      g_channels.push_back(channel);
      return g_fail_replies ? -1 : 0;
    },
    [] { ++g_ended; },
};

// Also installs the recorder, so it has to run before a chain is opened.
void reset_recorder(bool fail_replies) {
  g_pieces.clear();
  g_channels.clear();
  g_fail_replies = fail_replies;
  g_began = g_ended = 0;
  set_chain_forwarder(&g_recorder);
}

TEST(ChainStream, WritesAreForwardedInOrderInPiecesOfAtMost4096) {
  run_stream_task([] {
    reset_recorder(false);
    // An unknown channel letter is refused with null and starts no forwarding, which is why
    // g_began is 1 at the end of the test.
    EXPECT_EQ(s_open_chain(7, 'x'), nullptr);
    stream* s = s_open_chain(7, 'o');
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s_get_cm(s), &int_cm);
    std::string bytes(10000, ' ');
    // The pattern repeats every 50 bytes and 4096 is no multiple of 50, so pieces that are lost or
    // swapped change the joined text.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 50);
    EXPECT_EQ(s_write(s, bytes.data(), 10000), 10000);
    EXPECT_EQ(s_flush(s), 0);
    std::string joined;
    for (const std::string& piece : g_pieces) {
      EXPECT_LE(piece.size(), 4096u);
      joined += piece;
    }
    EXPECT_EQ(joined, bytes);
    // 10000 bytes cannot fit into two pieces of 4096, which hold 8192, so there must be at least
    // three.
    EXPECT_GE(g_pieces.size(), 3u);
    for (char c : g_channels) EXPECT_EQ(c, 'o');
    char buffer[4];
    // A chain only carries output; reading gives the end at once and does not wait.
    EXPECT_EQ(s_read(s, buffer, 4), 0);
    EXPECT_EQ(s_close(s), 0);
    // The end of forwarding may come after s_close has returned, so it gets a second before the
    // counts are checked.
    sleep_sec(1);
    EXPECT_EQ(g_began, 1);
    EXPECT_EQ(g_ended, 1);
  });
}

TEST(ChainStream, ErrorReplyEndsForwardingAndClosesTheStream) {
  run_stream_task([] {
    reset_recorder(true);
    stream* s = s_open_chain(7, 'e');
    // The write takes the bytes before the reply is known, so it still reports 4 although the
    // forwarder will answer with an error.
    EXPECT_EQ(s_write(s, "oops", 4), 4);
    // The reply takes one second, which leaves two for the stream to be closed after it.
    sleep_sec(3);
    EXPECT_EQ(s_exist(s), 0);
    // Nothing more is forwarded after the failed reply, and the late write below finds the stream
    // dead.
    EXPECT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(g_channels.at(0), 'e');
    EXPECT_EQ(g_ended, 1);
    EXPECT_EQ(s_write(s, "more", 4), -1);
  });
}

TEST(CloseSync, CloseWithNobodyInsideReturnsAtOnce) {
  run_stream_task([] {
    stream* s = s_open_file("/dev/null", O_RDONLY, 0);
    std::uint32_t start = platform::mono_seconds();
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(platform::mono_seconds(), start);
    // No close may remain noted as running, or a later one would have to wait for it.
    EXPECT_EQ(close_stream, nullptr);
  });
}

}  // namespace
