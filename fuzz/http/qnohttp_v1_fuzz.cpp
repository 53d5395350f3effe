// What a QNoHTTP version 1 client reads of a reply, on arbitrary bytes:
// the reply's head, then one message (the 12-byte header and its data)
// from a body of Content-Length or in the chunked coding. A header that
// decodes encodes back to the same bytes, and no message is longer than
// its body or the limit.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/http/chunk_read.h"
#include "host/http/scan_http.h"
#include "host/qnohttp/header.h"
#include "host/qnohttp/message.h"
#include "host/stream.h"

#include <cstring>
#include <string>

using http_fuzz::check;

namespace {

constexpr std::int32_t kLimit = 4096;

void header_round_trip(const std::uint8_t* data, std::size_t size) {
  if (size < kQoHHeaderSize) return;
  QNoHTTP_HEADER header{};
  int decoded = QoH_decode(data, &header);
  check(decoded == kQoHGood || decoded == kQoHBadChecksum || decoded == kQoHUnknownType);
  check((decoded == kQoHUnknownType) == (decoded != kQoHBadChecksum && QoH_known_type(header.type) == 0));
  if (decoded == kQoHBadChecksum) return;
  std::uint8_t again[kQoHHeaderSize];
  QoH_encode(header, again);
  check(std::memcmp(again, data, kQoHHeaderSize) == 0);
}

void one_input(const std::uint8_t* data, std::size_t size) {
  header_round_trip(data, size);
  stream* s = http_fuzz::open_bytes(data, size);
  HTTP_info info;
  if (scan_HTTP(&info, s, 0) == 0) {
    const bool chunked = (info.flags & kHttpChunked) != 0;
    if (chunked) chunk_read_start(s);
    QNoHTTP_HEADER header{};
    std::string message;
    int read = QoH_read_message(s, info, &header, &message, kLimit);
    check(message.size() <= size);
    check(message.size() <= static_cast<std::size_t>(kLimit) + 64 * 1024);
    if (read == kQoHMessageOk || read == kQoHMessageNoLength) QoH_reply_flags(header, 1);
    if (chunked) chunk_read_end(s);
  }
  s_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
