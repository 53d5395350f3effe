// What the two sides of QNoHTTP version 2 read first, on arbitrary bytes:
// the client a reply head and the 12-byte header of its download, the
// server a request head and the header that opens its body. The first
// byte chooses the side.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/http/scan_http.h"
#include "host/qnohttp/header.h"
#include "host/stream.h"

using http_fuzz::check;

namespace {

bool read_exactly(stream* s, std::uint8_t* buffer, std::int32_t length) {
  std::int32_t got = 0;
  while (got < length) {
    std::int32_t n = s_read(s, buffer + got, length - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

void one_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const int request_mode = data[0] & 1;
  stream* s = http_fuzz::open_bytes(data + 1, size - 1);
  HTTP_info info;
  if (scan_HTTP(&info, s, request_mode) == 0) {
    if (request_mode == 1) check(!info.method.empty());
    check(info.content_length >= -1);
    std::uint8_t wire[kQoHHeaderSize];
    // Several headers in a row, as a download carries them.
    for (int i = 0; i < 4 && read_exactly(s, wire, kQoHHeaderSize); ++i) {
      QNoHTTP_HEADER header{};
      int decoded = QoH_decode(wire, &header);
      if (decoded == kQoHBadChecksum) break;
      check(decoded == kQoHGood ? QoH_known_type(header.type) == 1 : QoH_known_type(header.type) == 0);
    }
  }
  s_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
