/*
 * Builds the client's POST head and reads a message from a body: the header first, then the data,
 * whose end comes from Content-Length, the chunk reader or the end of the stream. QoH_reply_flags
 * turns a reply's header into client flags. No state is kept here between calls; the proxy counter
 * belongs to the caller.
 */
#include "host/qnohttp/message.h"

#include "host/http/chunk_read.h"
#include "host/http/scan_http.h"
#include "host/stream.h"

std::string QoH_request_head(std::uint32_t flags, const std::string& host, int port, std::int32_t data_length,
                             std::uint32_t* proxy_counter) {
  const bool proxy = (flags & kQoHViaProxy) != 0;
  std::string authority = host + ":" + std::to_string(port);
  std::string head = "POST http://" + authority + "/cgi-bin/qnsv";
  // A counter of 255 gives qnsv255.cgi and the next call qnsv0.cgi; without the proxy flag the
  // counter is not touched.
  if (proxy) head += std::to_string((*proxy_counter)++ % 256);
  head += ".cgi HTTP/1.0\r\n";
  if ((flags & 0x20) != 0) head += proxy ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
  head += "Pragma: no-cache\r\nContent-Type: application/qnohttp\r\nHost: " + authority + "\r\n";
  head += "Content-Length: " + std::to_string(static_cast<std::int64_t>(kQoHHeaderSize) + data_length) + "\r\n\r\n";
  return head;
}

int QoH_read_message(stream* s, const HTTP_info& info, QNoHTTP_HEADER* header, std::string* data, std::int32_t limit) {
  data->clear();
  const bool chunked = (info.flags & kHttpChunked) != 0;
  // Chunking overrides a Content-Length, so the size is then treated as unknown.
  std::int64_t length = chunked ? -1 : info.content_length;
  if (length >= 0 && (length < kQoHHeaderSize || length - kQoHHeaderSize > limit)) return kQoHMessageBadLength;

  std::uint8_t wire[kQoHHeaderSize];
  std::int32_t count = 0;
  if (en_do(&count, s_chunk_read, s, wire, kQoHHeaderSize) != 1) return kQoHMessageShort;
  if (QoH_decode(wire, header) == kQoHBadChecksum) return kQoHMessageBadChecksum;

  constexpr std::int32_t kPiece = 64 * 1024;
  std::int64_t wanted = length >= 0 ? length - kQoHHeaderSize : -1;
  for (;;) {
    std::int64_t left = wanted >= 0 ? wanted - static_cast<std::int64_t>(data->size()) : kPiece;
    if (left <= 0) break;
    // Only a body of undeclared length can stop here: a declared one was held to the limit above
    // and leaves the loop once complete.
    if (static_cast<std::int64_t>(data->size()) >= limit) return kQoHMessageBadLength;
    std::int32_t piece = static_cast<std::int32_t>(left < kPiece ? left : kPiece);
    std::size_t have = data->size();
    data->resize(have + static_cast<std::size_t>(piece));
    std::int32_t got = s_chunk_read(s, data->data() + have, piece);
    // Cut back to what arrived, so that the next pass appends directly behind it.
    data->resize(have + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) continue;
    // With a declared length any early stop is a failure; for a chunked body only a negative
    // result is, since 0 is its normal end.
    if (wanted >= 0) return kQoHMessageBodyFailed;
    if (chunked && got < 0) return kQoHMessageBodyFailed;
    break;  // the end of a body without a length
  }
  return length < 0 && !chunked ? kQoHMessageNoLength : kQoHMessageOk;
}

std::uint32_t QoH_reply_flags(const QNoHTTP_HEADER& reply, std::uint16_t request_sequence) {
  if (static_cast<std::int16_t>(reply.sequence) != static_cast<std::int16_t>(request_sequence))
    return kQoHClientClosed | kQoHClientError;
  if (reply.type == kQoHClose) return kQoHClientClosed;
  if (reply.type == kQoHError) return kQoHClientError;
  return 0;
}
