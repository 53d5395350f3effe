// The chunked-body reader on arbitrary bytes, read in pieces whose sizes
// the input's first byte chooses, and the body reader over a chunked
// head: the bytes handed out never exceed what came, and a failure stays
// a failure.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/http/chunk_read.h"
#include "host/http/http_request.h"
#include "host/http/scan_http.h"
#include "host/stream.h"

#include <string>

using http_fuzz::check;

namespace {

void read_chunks(const std::uint8_t* data, std::size_t size) {
  const std::int32_t piece = size > 0 ? data[0] % 64 + 1 : 1;
  stream* s = http_fuzz::open_bytes(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  std::int32_t first = chunk_read_start(s);
  check(chunk_read_registered(s) == 1);
  std::size_t total = 0;
  if (first >= 0) {
    char buffer[64];
    for (;;) {
      std::int32_t got = s_chunk_read(s, buffer, piece);
      check(got <= piece);
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
      check(total <= size);
    }
  }
  chunk_read_end(s);
  check(chunk_read_registered(s) == 0);
  s_close(s);
}

void read_body(const std::uint8_t* data, std::size_t size) {
  stream* s = http_fuzz::open_bytes(data, size);
  HTTP_info info;
  info.flags = kHttpChunked;
  std::string body;
  if (http_read_body(s, info, &body, 4096) == 0) check(body.size() <= size && body.size() <= 4096);
  check(chunk_read_registered(s) == 0);
  s_close(s);
}

void one_input(const std::uint8_t* data, std::size_t size) {
  read_chunks(data, size);
  read_body(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
