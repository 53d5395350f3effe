// The version 1 QNoHTTP server behind a listener of this process: raw
// transport requests from client threads (the probe, unknown cookies, bad
// checksums, short lengths, sequences out of order, empty replies), and a
// qnp session whose connections go over the transport.
#include "host/http/http_agent.h"
#include "host/interp/interp.h"
#include "host/proxy.h"
#include "host/qnohttp/client_v2.h"
#include "host/qnohttp/header.h"
#include "host/qnohttp/server.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

bool in_task(const std::function<void()>& body, double limit = 120) {
  // The interpreter has to be started before a task can run the body; limit must exceed the
  // longest wait inside the body.
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// Lets the event loop run while client threads work.
void pause_ms(int ms) {
  // Goes in steps of 10 ms, so 200 makes 20 rounds and anything under 10 returns at once. The
  // listener lives in this process: sleep_sec(0) gives it a turn, and usleep gives the client
  // threads time to send and receive.
  for (int i = 0; i < ms / 10; ++i) {
    sleep_sec(0);
    usleep(10000);
  }
}

// Filled in by the client thread. An empty head means that no complete HTTP head arrived; closed
// then tells a server that hung up from one that stayed silent.
struct Reply {
  std::string head;
  QNoHTTP_HEADER header{};
  int decoded = -99;  // QoH_decode's answer, -99 without a header
  std::string data;
  bool closed = false;  // the server closed the connection
};

// One transport request on a connection of its own, from a thread.
class RawPost {
 public:
  // A content_length of -2 announces the true size, header plus body; another negative value sends
  // no Content-Length at all; zero or more is announced as given, even if it is wrong. The body is
  // copied into the thread, but cookie is kept as a pointer, so the caller's array must live until
  // the thread has ended.
  RawPost(int port, std::uint8_t type, std::uint16_t sequence, const std::uint32_t cookie[2], const std::string& body,
          int content_length = -2, bool corrupt = false) {
    // Started in the constructor's body, when done_ and reply_, which are declared after thread_,
    // have been initialised.
    thread_ = std::thread([=, this] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      // Bounds each wait of the thread, so that a silent server ends it after ten seconds with
      // closed still false.
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::uint8_t wire[kQoHHeaderSize];
        QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {cookie[0], cookie[1]}}, wire);
        // Flipped after encoding, so the header no longer agrees with its checksum while its
        // length stays right.
        if (corrupt) wire[5] ^= 0x10;
        int length = content_length == -2 ? kQoHHeaderSize + static_cast<int>(body.size()) : content_length;
        std::string request = "POST http://127.0.0.1:" + std::to_string(port) +
                              "/cgi-bin/qnsv.cgi HTTP/1.0\r\nContent-Type: application/qnohttp\r\n";
        if (length >= 0) request += "Content-Length: " + std::to_string(length) + "\r\n";
        request += "\r\n";
        request.append(reinterpret_cast<const char*>(wire), sizeof wire);
        request += body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Without a length only the end of the stream can mark the end of the body. Closing just
        // the sending side leaves the reply readable.
        if (length < 0) shutdown(fd, SHUT_WR);
        std::string all;
        char buffer[4096];
        for (;;) {
          ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) {
            // Zero is an orderly close by the server; a negative result is a time-out or an error
            // and does not count as closed.
            reply_.closed = n == 0;
            break;
          }
          all.append(buffer, static_cast<std::size_t>(n));
          std::size_t end = all.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          std::size_t at = all.find("Content-Length: ");
          if (at == std::string::npos) continue;
          // Skips the four bytes of the blank line and the 16 characters of the field name: a head
          // that ends at offset 100 with Content-Length 12 makes 116 bytes in all. Until then the
          // loop goes on reading, as a reply may come in pieces.
          std::size_t total = end + 4 + std::stoul(all.substr(at + 16));
          if (all.size() >= total) {
            // Wait a moment for the close (or not) that follows the reply.
            timeval shortwait{0, 300000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortwait, sizeof shortwait);
            reply_.closed = recv(fd, buffer, sizeof buffer, 0) == 0;
            break;
          }
        }
        std::size_t end = all.find("\r\n\r\n");
        if (end != std::string::npos) {
          reply_.head = all.substr(0, end);
          // A body too short for the transport header leaves decoded at -99, which no check for
          // kQoHGood should take for a decoded header.
          if (all.size() >= end + 4 + kQoHHeaderSize) {
            reply_.decoded = QoH_decode(reinterpret_cast<const std::uint8_t*>(all.data() + end + 4), &reply_.header);
            reply_.data = all.substr(end + 4 + kQoHHeaderSize);
          }
        }
      }
      close(fd);
      // Set last, when reply_ is complete and the socket is closed.
      done_ = true;
    });
  }
  // Waits (letting the event loop run) and answers the reply.
  const Reply& reply() {
    // Up to 1500 rounds of 10 ms, about 15 seconds, which is longer than one receive time-out. The
    // join comes after that because it blocks this thread, and with it the event loop the server
    // needs to answer. The reference returned is valid as long as this RawPost.
    for (int i = 0; i < 1500 && !done_; ++i) pause_ms(10);
    if (thread_.joinable()) thread_.join();
    return reply_;
  }
  bool done() const { return done_; }
  ~RawPost() {
    // Destroying a thread that is still joinable would end the process, and the thread writes to
    // members of this object.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  Reply reply_;
};

// For the probe and the open, which are sent before the server has handed out a cookie.
const std::uint32_t kNoCookie[2] = {0, 0};

// Declared first in a test, it is destroyed last, after the RawPost objects that talk to it. The
// record is cleared because earlier tests share it, and the client's server connections are
// removed before the listener's interpreter is closed.
struct Listener {
  int id = 0;
  int port = -1;
  Listener() {
    fake_server::record().clear();
    port = fake_server::open(&id);
  }
  ~Listener() {
    while (server_count() > 0) remove_server(server_list().front().get());
    close_interpreter(static_cast<std::uint32_t>(id));
  }
};

// None of the four requests may leave a session entry behind, which the count at the end checks.
TEST(QoHServer, ProbeUnknownCookieBadChecksumAndShortLengths) {
  ASSERT_TRUE(in_task([] {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    // Entries of an earlier test's sessions may still be open (a version
    // 1 entry goes only after ten idle minutes): only this test's count.
    const int entries_before = QoH_entry_count();
    // Sequence 9 goes out and 2 is expected back, so the answer cannot be an echo of the request.
    RawPost probe(listener.port, kQoHProbe, 9, kNoCookie, "");
    const Reply& p = probe.reply();
    EXPECT_EQ(p.decoded, kQoHGood) << p.head;
    EXPECT_EQ(p.header.type, kQoHProbe);
    EXPECT_EQ(p.header.sequence, 2);  // the newest version this server speaks
    EXPECT_NE(p.head.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_EQ(p.head.find("2002"), std::string::npos) << "the date is today's: " << p.head;

    // A cookie that was not obtained from an open.
    const std::uint32_t stranger[2] = {0x1234, 0x5678};
    RawPost unknown(listener.port, kQoHData, 1, stranger, "(+ 1 2)\n");
    const Reply& u = unknown.reply();
    EXPECT_EQ(u.header.type, kQoHError);
    EXPECT_TRUE(u.closed);
    EXPECT_NE(u.head.find("Connection: close"), std::string::npos);

    RawPost corrupt(listener.port, kQoHOpen, 1, kNoCookie, "", -2, true);
    EXPECT_EQ(corrupt.reply().header.type, kQoHError);

    // A length shorter than the header is refused without a reply.
    RawPost short_length(listener.port, kQoHOpen, 1, kNoCookie, "", 11);
    const Reply& s = short_length.reply();
    // A time-out would leave the head empty too; only together with closed does this show that the
    // server refused the request.
    EXPECT_TRUE(s.head.empty()) << s.head;
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(QoH_entry_count(), entries_before);
  }));
}

// A peer that sends the head and then stops inside the 12-byte header is
// closed after the head's time-out, not kept waiting for ever.
TEST(QoHServer, AHeaderCutAfterTheHeadIsClosedAtTheHeadTimeOut) {
  ASSERT_TRUE(in_task(
      [] {
        Listener listener;
        std::atomic<bool> done{false};
        bool closed = false;
        double seconds = 0;
        std::thread client([&] {
          int fd = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(static_cast<std::uint16_t>(listener.port));
          inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
          // Longer than the server's own limit, so that a server that never closes shows up as a
          // failed recv and closed stays false.
          timeval tv{kAgentHeadTimeout + 20, 0};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            // Announces the 12 bytes of a transport header but sends five, so the server is left
            // waiting for seven more.
            std::string request = "POST /cgi-bin/qnsv.cgi HTTP/1.0\r\nContent-Type: application/qnohttp\r\n"
                                  "Content-Length: 12\r\n\r\n12345";
            const auto start = std::chrono::steady_clock::now();
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char byte;
            // Only a close without a single reply byte gives 0 here; any answer would give 1 and
            // fail the test.
            closed = recv(fd, &byte, 1, 0) == 0;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          }
          close(fd);
          done = true;
        });
        // Allows five seconds more than the client's receive time-out, so the client has finished
        // before the join stops the event loop.
        for (int i = 0; i < (kAgentHeadTimeout + 25) * 100 && !done; ++i) pause_ms(10);
        client.join();
        EXPECT_TRUE(closed);
        // The lower bound shows that the server did wait for the rest, the upper one that the
        // head's time-out ended the wait.
        EXPECT_GE(seconds, kAgentHeadTimeout - 1);
        EXPECT_LT(seconds, kAgentHeadTimeout + 10);
      },
      kAgentHeadTimeout + 60));
}

TEST(QoHServer, PlainHttpPathsStillGetTheAgentsPage) {
  ASSERT_TRUE(in_task([] {
    Listener listener;
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(listener.port));
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // The error page repeats the path, so markup in it shows whether the page writes it
        // escaped.
        std::string request = "GET /<script>x</script> HTTP/1.0\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // Reads until the server closes the connection, which is what ends the reply here.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
      }
      close(fd);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) pause_ms(10);
    client.join();
    EXPECT_NE(reply.find("404 Not Found"), std::string::npos) << reply;
    EXPECT_NE(reply.find("&lt;script&gt;"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << reply;
  }));
}

TEST(QoHServer, BodiesGoInSequenceOrderAndIdlePollsAreAnsweredEmpty) {
  ASSERT_TRUE(in_task([] {
    Listener listener;
    const int entries_before = QoH_entry_count();  // an earlier test's may be open
    RawPost open(listener.port, kQoHOpen, 0, kNoCookie, "");
    const Reply& opened = open.reply();
    ASSERT_EQ(opened.decoded, kQoHGood) << opened.head;
    EXPECT_EQ(opened.header.type, kQoHData);  // no keep-alive asked
    EXPECT_TRUE(opened.header.cookie[0] != 0 || opened.header.cookie[1] != 0);
    EXPECT_EQ(QoH_entry_count(), entries_before + 1);
    // Points into the reply held by open, which therefore has to outlive the requests that use the
    // cookie.
    const std::uint32_t* cookie = opened.header.cookie;
    // Sequences 3, 1, 2 arrive in that order.
    RawPost third(listener.port, kQoHData, 3, cookie, "(Note \"c\")\n");
    // Each RawPost sends from its own thread, so the pauses are what fixes the order of arrival.
    pause_ms(200);
    RawPost first(listener.port, kQoHData, 1, cookie, "\n(Note \"a\")\n");
    pause_ms(200);
    RawPost second(listener.port, kQoHData, 2, cookie, "(Note \"b\")\n");
    // All three are collected before anything is checked: the request with sequence 3 was sent
    // first but has to wait for 1 and 2.
    const Reply& r1 = first.reply();
    const Reply& r2 = second.reply();
    const Reply& r3 = third.reply();
    // Notes are recorded as the forms are evaluated, so this order is the order of the sequences
    // and not that of arrival.
    EXPECT_EQ(fake_server::record().notes, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(r1.header.sequence, 1);
    EXPECT_EQ(r2.header.sequence, 2);
    EXPECT_EQ(r3.header.sequence, 3);
    std::string output = r1.data + r2.data + r3.data;
    EXPECT_NE(output.find("<Permission>Allow</Permission>"), std::string::npos) << output;

    // A poll with nothing to say is answered empty after 2 to 3 seconds.
    std::string rest;
    std::uint16_t next = 4;
    // The answers to the Note forms may come after the three replies have gone, so up to four
    // polls, sequences 4 to 7, fetch them. If one poll is enough, next is 5, and the idle poll
    // carries on from there without a gap.
    while (next < 8 && (output + rest).find("noted") == std::string::npos) {
      RawPost poll(listener.port, kQoHData, next++, cookie, "");
      rest += poll.reply().data;
    }
    EXPECT_NE((output + rest).find("noted"), std::string::npos) << output << rest;
    auto started = std::chrono::steady_clock::now();
    std::uint16_t idle_sequence = next++;
    RawPost idle(listener.port, kQoHData, idle_sequence, cookie, "");
    const Reply& empty = idle.reply();
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(empty.header.type, kQoHData);
    EXPECT_EQ(empty.header.sequence, idle_sequence);
    EXPECT_TRUE(empty.data.empty()) << empty.data;
    // The bounds leave some room around the two to three seconds, as the reply is only noticed
    // between rounds of pause_ms.
    EXPECT_GE(held, 1.9);
    EXPECT_LE(held, 3.6);

    RawPost bye(listener.port, kQoHClose, next++, cookie, "");
    EXPECT_EQ(bye.reply().header.type, kQoHClose);
    // Gives the server turns of the event loop to drop the entry before it is counted.
    pause_ms(500);
    EXPECT_EQ(QoH_entry_count(), entries_before);
  }));
}

// A qnp session over the transport, version 1 or 2 (0: as the probe
// finds), with a 10 MB raw value going and coming back byte for byte.
void session_over_the_transport(int version) {
  Listener listener;
  set_proxy(kQNoHTTP, nullptr, 0);
  // "localhost" and "127.0.0.1" are always reached directly: the same
  // address written short goes by the proxy setting.
  if (version != 0) set_QNoHTTP_server_version("127.1", static_cast<std::uint16_t>(listener.port), version);
  // The counters run on for the whole process, so the checks below compare differences.
  int probes = QNoHTTP_probe_count();
  // Entries an earlier test's sessions left open are not this session's.
  const int entries_before = QoH_entry_count();
  const int entries2_before = QoH_entry2_count();
  qnisp_env* env = new_env(Env1);
  int id = open_session_qnp(1);
  url_t url{};
  std::string text = "qnp://127.1:" + std::to_string(listener.port) + "/world/";
  get_url2(&url, to_l_string(std_cm, text.c_str()));
  qnp_request request;
  request.env = env;
  request.url = &url;
  request.agent = LIT("coord");
  request.method = LIT("Get");
  request.forms = eval_text_value(Env0, "(quote ((+ 1 2)))");
  EXPECT_EQ(printed(force(remote_session_qnp(id, request))), "3");
  // With 0 the client has to probe once and settle on 2; with 1 or 2 it keeps what it was told and
  // the probe count does not move.
  EXPECT_EQ(QNoHTTP_server_version("127.1", static_cast<std::uint16_t>(listener.port)), version != 0 ? version : 2);
  EXPECT_EQ(QNoHTTP_probe_count(), probes + (version != 0 ? 0 : 1));
  // One connection opens one entry, of one kind: version 1 adds to the first count, version 2,
  // told or probed, to the second.
  EXPECT_EQ(QoH_entry_count(), entries_before + (version == 1 ? 1 : 0));
  EXPECT_EQ(QoH_entry2_count(), entries2_before + (version == 1 ? 0 : 1));
  ASSERT_EQ(fake_server::record().introductions.size(), 1u);
  std::string bytes(10 << 20, '\0');
  // Byte 1 is the low byte of 7919 >> 3 = 989, that is 221. The pattern repeats every 2048 bytes
  // and contains all 256 byte values, so zeros and line ends travel in the data as well.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  qn_sexp* raw = get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  // The quote makes the server answer the value itself, so the same bytes cross the transport in
  // both directions. The rest of the request is used again as it was.
  request.forms = list(List(n_get_symbol("quote"), raw, kListEnd));
  qn_sexp* back = force(remote_session_qnp(id, request));
  ASSERT_EQ(get_type(back), SEXP_RAW) << printed(back).substr(0, 200);
  ASSERT_EQ(as_raw(back)->length, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(back)->data), bytes.size()), bytes);
  // The session is closed before the url is freed, since the request still points to it. The proxy
  // setting belongs to the process and is put back for later tests.
  close_session_qnp(id);
  free_url(&url);
  set_proxy(kNoProxy, nullptr, 0);
}

TEST(QoHServer, QnpSessionOverVersion1) {
  ASSERT_TRUE(in_task([] { session_over_the_transport(1); }));
}

TEST(QoHServer, QnpSessionOverVersion2AfterOneProbe) {
  ASSERT_TRUE(in_task([] { session_over_the_transport(0); }));
}

}  // namespace

namespace {

// Told the version beforehand, the client must open the same kind of entry as after a probe, but
// without making one.
TEST(QoHServer, QnpSessionOverVersion2KnownWithoutProbe) {
  ASSERT_TRUE(in_task([] { session_over_the_transport(2); }));
}

}  // namespace

namespace {

// With a budget of 100 KB an upload ends after that many bytes: the 1 MB
// value goes in many uploads, each acknowledged before the next opens,
// and arrives whole.
TEST(QoHServer, TheUploadBudgetSplitsTheDataOverUploads) {
  ASSERT_TRUE(in_task([] {
    // Set before the session is opened, so that it holds for the uploads of its connection from
    // the start.
    set_QNoHTTP_upload_budget(100000);
    Listener listener;
    set_proxy(kQNoHTTP, nullptr, 0);
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    url_t url{};
    std::string text = "qnp://127.1:" + std::to_string(listener.port) + "/world/";
    get_url2(&url, to_l_string(std_cm, text.c_str()));
    qnp_request request;
    request.env = env;
    request.url = &url;
    request.agent = LIT("coord");
    request.method = LIT("Get");
    std::string bytes(1 << 20, '\0');
    // The second term adds one every 512 bytes: byte 0 is 0 and byte 512 is 1, though 512 * 31
    // alone would give 0 again. The pattern repeats only after 131072 bytes, more than one upload
    // carries, so a lost or swapped upload changes the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 9));
    request.forms = list(List(n_get_symbol("quote"), get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())), kListEnd));
    // Taken just before the request, so the difference covers the uploads that carry the value:
    // 1048576 bytes at 100000 each fill ten and start an eleventh.
    int uploads = QNoHTTP_upload_count();
    qn_sexp* back = force(remote_session_qnp(id, request));
    ASSERT_EQ(get_type(back), SEXP_RAW) << printed(back).substr(0, 200);
    // Comparing whole strings checks the length along with the bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(as_raw(back)->data), static_cast<std::size_t>(as_raw(back)->length)),
              bytes);
    // At least the megabyte's share of 100 KB uploads.
    EXPECT_GE(QNoHTTP_upload_count() - uploads, 10);
    close_session_qnp(id);
    free_url(&url);
    set_proxy(kNoProxy, nullptr, 0);
    // The budget outlasts the session as the proxy setting does, so both are set back for the
    // tests that follow.
    set_QNoHTTP_upload_budget(0);
  }));
}

}  // namespace
