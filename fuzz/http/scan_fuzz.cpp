// The HTTP head scanner on arbitrary bytes, in request and in reply mode,
// then line by line: whatever comes, a head is bounded and its numbers lie
// in their ranges.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/http/scan_http.h"
#include "host/stream.h"

using http_fuzz::check;

namespace {

void one_input(const std::uint8_t* data, std::size_t size) {
  for (int mode = 0; mode < 2; ++mode) {
    stream* s = http_fuzz::open_bytes(data, size);
    HTTP_info info;
    if (scan_HTTP(&info, s, mode) == 0) {
      check(info.content_length >= -1);
      check(info.method.size() <= static_cast<std::size_t>(kHttpLineLimit));
      check(info.target.size() <= static_cast<std::size_t>(kHttpLineLimit));
      if (mode == 1) check(!info.method.empty());
    }
    free_HTTP_info(&info);
    check(info.content_length == -1 && info.method.empty());
    s_close(s);
  }
  stream* s = http_fuzz::open_bytes(data, size);
  std::vector<std::string> tokens;
  for (std::size_t lines = 0; lines <= size && scan_HTTP_one_line(&tokens, s) == 0; ++lines) {
    std::size_t bytes = 0;
    for (const std::string& token : tokens) {
      check(!token.empty());
      check(token.find_first_of(" \t\r\n") == std::string::npos);
      bytes += token.size();
    }
    check(bytes <= static_cast<std::size_t>(kHttpLineLimit));
    tokens.clear();
  }
  s_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
