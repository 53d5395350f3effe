// What both sides of the QNoHTTP transport do with one message: the
// client's request head, and reading a message (its 12-byte header and the
// data after it) from a request or reply body.
#pragma once

#include "host/qnohttp/header.h"

#include <cstdint>
#include <string>

struct stream;
struct HTTP_info;

// Client flags that shape the request head.
inline constexpr std::uint32_t kQoHViaProxy = 0x10;

// The request head for a message of `data_length` bytes after the header:
// "POST http://host:port/cgi-bin/qnsv.cgi HTTP/1.0" (through a proxy
// ".../qnsvN.cgi", N the proxy counter modulo 256, which then moves on, so
// that caches along the way never see two equal requests in a row), the
// keep-alive line the flags ask for, no-cache, the content type, the host
// and the length (12 plus the data).
std::string QoH_request_head(std::uint32_t flags, const std::string& host, int port, std::int32_t data_length,
                             std::uint32_t* proxy_counter);

// Results of QoH_read_message.
enum : int {
  kQoHMessageOk = 0,
  kQoHMessageShort = -1,        // the body ended or failed inside the header
  kQoHMessageBadChecksum = -2,  // the header's bytes do not sum to 0
  kQoHMessageBadLength = -3,    // Content-Length below the header's 12 bytes, or above the limit
  kQoHMessageBodyFailed = -4,   // the data after the header ended early or failed
  kQoHMessageNoLength = -5,     // no Content-Length and not chunked: read to the end, then refused
};

// The most data one message may carry; a longer one is a protocol error.
inline constexpr std::int32_t kQoHMessageLimit = 64 * 1024 * 1024;

// Reads one message from a body whose head is `info` (chunked bodies must
// be registered with the chunk reader by the caller): the header into
// *header and the data into *data, in pieces of at most 64 KiB as they
// arrive. A message without Content-Length (and not chunked) is read to
// the end of its body, then answered kQoHMessageNoLength with its data.
int QoH_read_message(stream* s, const HTTP_info& info, QNoHTTP_HEADER* header, std::string* data,
                     std::int32_t limit = kQoHMessageLimit);

// What a client makes of a reply's header: the flags to set on the client.
inline constexpr std::uint32_t kQoHClientClosed = 0x1;
inline constexpr std::uint32_t kQoHClientError = 0x2;
// Type 3 closes, type 4 fails, a sequence other than the request's
// (compared as signed 16-bit values) closes and fails; 0 otherwise.
std::uint32_t QoH_reply_flags(const QNoHTTP_HEADER& reply, std::uint16_t request_sequence);

// The polling back-off of a version 1 client: a poll follows a reply with
// data at once, then waits 1, 2, 4, 8 and after that always 15 seconds
// after its predecessor was sent.
struct QoH_poll_backoff {
  std::uint32_t last_poll = 0;  // when the last poll went out (seconds)
  std::int32_t interval = 0;    // 0 to 15

  // Data arrived (or the client started): the next poll goes at once.
  void reset(std::uint32_t now) {
    last_poll = now;
    interval = 0;
  }
  // Seconds still to wait before the next poll at `now` (0: send now).
  std::int32_t wait(std::uint32_t now) const {
    std::int64_t left = static_cast<std::int64_t>(last_poll) + interval - now;
    return left > 0 ? static_cast<std::int32_t>(left) : 0;
  }
  // A poll went out at `now`.
  void sent(std::uint32_t now) {
    last_poll = now;
    interval = interval == 0 ? 1 : (interval * 2 > 15 ? 15 : interval * 2);
  }
};
