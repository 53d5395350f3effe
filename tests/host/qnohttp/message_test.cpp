// One QNoHTTP message: the client's request head, reading a header and its
// data from a body, what a reply's header does to a client, and the
// polling back-off.
#include "host/http/chunk_read.h"
#include "host/http/scan_http.h"
#include "host/qnohttp/message.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keldar_test::run_stream_task;

namespace {

// Checks the client's side of one exchange without a network: the text of the request head, the
// reading of a reply, the flags its header sets and the timing of polls. Replies are built as
// strings, with the 12 header bytes placed in front of the data, and read through an in-memory
// stream whose HTTP head is scanned before the message. The back-off runs on a simulated clock, so
// no test waits for real seconds.
std::string wire_of(std::uint8_t type, std::uint16_t sequence, std::uint32_t c0 = 0x11223344, std::uint32_t c1 = 0x55667788) {
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {c0, c1}}, wire);
  // The explicit length matters: a small sequence such as 7 has a zero high byte, which would end
  // a C string early.
  return std::string(reinterpret_cast<char*>(wire), sizeof wire);
}

TEST(QoHRequestHead, DirectAndThroughAProxy) {
  std::uint32_t counter = 0;
  // The declared length covers header and data: 12 + 5 = 17.
  EXPECT_EQ(QoH_request_head(0, "srv", 8020, 5, &counter),
            "POST http://srv:8020/cgi-bin/qnsv.cgi HTTP/1.0\r\nPragma: no-cache\r\n"
            "Content-Type: application/qnohttp\r\nHost: srv:8020\r\nContent-Length: 17\r\n\r\n");
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(QoH_request_head(0x20, "srv", 1, 0, &counter).rfind("POST http://srv:1/cgi-bin/qnsv.cgi HTTP/1.0\r\nConnection: keep-alive\r\n", 0), 0u);
  // Proxied requests number their path from the counter and advance it, so this one gets qnsv0 and
  // the next qnsv1, while the direct requests above left it at 0.
  std::string proxied = QoH_request_head(0x30, "srv", 1, 0, &counter);
  EXPECT_EQ(proxied.rfind("POST http://srv:1/cgi-bin/qnsv0.cgi HTTP/1.0\r\nProxy-Connection: keep-alive\r\n", 0), 0u);
  EXPECT_NE(QoH_request_head(kQoHViaProxy, "srv", 1, 0, &counter).find("/qnsv1.cgi"), std::string::npos);
}

TEST(QoHRequestHead, The257thProxyPathRepeatsTheFirst) {
  std::uint32_t counter = 0;
  std::string first = QoH_request_head(kQoHViaProxy, "h", 1, 0, &counter);
  // With the call above this makes 256 requests, whose later paths must all differ from the first;
  // the next one wraps round to it.
  for (int i = 2; i <= 256; ++i) EXPECT_NE(QoH_request_head(kQoHViaProxy, "h", 1, 0, &counter), first) << i;
  EXPECT_EQ(QoH_request_head(kQoHViaProxy, "h", 1, 0, &counter), first);
}

struct read_result {
  int result;
  QNoHTTP_HEADER header;
  std::string data;
};

// Scans a reply head from `reply` and reads one message from its body.
read_result read_message(const std::string& reply, std::int32_t limit = kQoHMessageLimit) {
  // The -99 remains if the ASSERT below leaves the lambda before the read, because it returns from
  // the lambda only.
  read_result out{-99, {}, {}};
  run_stream_task([&] {
    stream* s = s_open_string_read(reply.data(), &utf8_cm, static_cast<std::int32_t>(reply.size()), 1);
    HTTP_info info;
    ASSERT_EQ(scan_HTTP(&info, s, 0), 0);
    // Chunk decoding starts only after the scan has consumed the head, since the head itself is
    // not chunked.
    if ((info.flags & kHttpChunked) != 0) chunk_read_start(s);
    out.result = QoH_read_message(s, info, &out.header, &out.data, limit);
    chunk_read_end(s);
    s_close(s);
  });
  return out;
}

std::string hex(std::size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

TEST(QoHReadMessage, Bodies) {
  const std::string head = wire_of(kQoHData, 7);
  std::string bad = head;
  // Byte 3 is the low byte of the sequence: 7 becomes 0x47, which puts the sum off by 64.
  bad[3] ^= 0x40;
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: ";
  const std::string chunked_body = head + "hello";
  struct Case {
    std::string reply;
    int result;
    std::string data;
  };
  // Content-Length counts the 12 header bytes too, so 17 leaves 5 for the data. Data that arrived
  // before a stall, or without a declared length, is still handed back along with the result code.
  const Case cases[] = {
      {ok + "17\r\n\r\n" + head + "hello", kQoHMessageOk, "hello"},
      {ok + "12\r\n\r\n" + head, kQoHMessageOk, ""},
      {ok + "11\r\n\r\n" + head, kQoHMessageBadLength, ""},  // shorter than the header itself
      {ok + "0\r\n\r\n", kQoHMessageBadLength, ""},
      {ok + "17\r\n\r\n" + bad + "hello", kQoHMessageBadChecksum, ""},
      {ok + "17\r\n\r\n" + head.substr(0, 7), kQoHMessageShort, ""},
      {ok + "100\r\n\r\n" + head + "short", kQoHMessageBodyFailed, "short"},  // stalls mid-body
      {"HTTP/1.0 200 OK\r\n\r\n" + head + "to the end", kQoHMessageNoLength, "to the end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(chunked_body.size()) + "\r\n" + chunked_body +
           "\r\n0\r\n\r\n",
       kQoHMessageOk, "hello"},
      {ok + "1000\r\n\r\n" + head + std::string(988, 'x'), kQoHMessageBadLength, ""},  // above the limit of 100
  };
  for (const Case& c : cases) {
    // The text "1000" in a reply selects the limit of 100, so another case containing it would get
    // the small limit as well.
    read_result got = read_message(c.reply, c.reply.find("1000") != std::string::npos ? 100 : kQoHMessageLimit);
    EXPECT_EQ(got.result, c.result) << c.reply.substr(0, 60);
    EXPECT_EQ(got.data, c.data) << c.reply.substr(0, 60);
  }
  read_result good = read_message(cases[0].reply);
  EXPECT_EQ(good.header.type, kQoHData);
  EXPECT_EQ(good.header.sequence, 7);
  EXPECT_EQ(good.header.cookie[0], 0x11223344u);
  EXPECT_EQ(good.header.cookie[1], 0x55667788u);
}

TEST(QoHReplyFlags, WhatARepliesHeaderDoes) {
  struct Case {
    std::uint8_t type;
    std::uint16_t reply_sequence, request_sequence;
    std::uint32_t flags;
  };
  // A matching sequence leaves the outcome to the type; a mismatch sets both flags even for plain
  // data.
  const Case cases[] = {
      {kQoHData, 5, 5, 0},
      {kQoHOpenKeepAlive, 5, 5, 0},
      {kQoHClose, 5, 5, kQoHClientClosed},
      {kQoHError, 5, 5, kQoHClientError},  // failed, not closed: readers get -1 after the data
      {kQoHData, 4, 5, kQoHClientClosed | kQoHClientError},
      {kQoHData, 0xFFFF, 0xFFFF, 0},       // sequences wrap at 16 bits
      {kQoHData, 0, 0xFFFF, kQoHClientClosed | kQoHClientError},
  };
  for (const Case& c : cases) {
    QNoHTTP_HEADER reply{c.type, 0, c.reply_sequence, {0, 0}};
    EXPECT_EQ(QoH_reply_flags(reply, c.request_sequence), c.flags) << int(c.type) << " " << c.reply_sequence;
  }
}

TEST(QoHPollBackoff, PollsAfterAReplyGoAt0_1_3_7_15_30ThenEvery15Seconds) {
  // A server that answers every poll at once and has nothing to send.
  QoH_poll_backoff backoff;
  std::uint32_t now = 1000;
  backoff.reset(now);
  std::vector<std::uint32_t> sent_at;
  for (int i = 0; i < 9; ++i) {
    // Advancing the clock by exactly the returned wait gives gaps of 0, 1, 2, 4, 8 and then 15
    // seconds: doubling, capped where 16 would follow.
    now += static_cast<std::uint32_t>(backoff.wait(now));
    sent_at.push_back(now - 1000);
    backoff.sent(now);
  }
  EXPECT_EQ(sent_at, (std::vector<std::uint32_t>{0, 1, 3, 7, 15, 30, 45, 60, 75}));
  // Data resets the sequence.
  backoff.reset(now);
  // The wait had reached 15 seconds, so 0 and then 1 show that the reset starts the doubling
  // afresh.
  EXPECT_EQ(backoff.wait(now), 0);
  backoff.sent(now);
  EXPECT_EQ(backoff.wait(now), 1);
}

}  // namespace
