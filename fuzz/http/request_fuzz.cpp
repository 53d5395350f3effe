// The local HTTP server's request reader on arbitrary bytes handed out in
// pieces, then the texts of what it read: the target, the query and the
// look-up path. A request is bounded and its refusals carry a status.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/httpd/doc_pattern.h"
#include "host/httpd/query_decode.h"
#include "host/httpd/request_reader.h"
#include "host/httpd/request_text.h"

using http_fuzz::check;

namespace {

void one_input(const std::uint8_t* data, std::size_t size) {
  http_fuzz::pieces input(data, size);
  request_reader reader([&](char* buffer, std::int32_t length) { return input.next(buffer, length); });
  http_request_head head = read_request(reader);
  check(head.body.size() <= kMaxRequestBody);
  if (head.kind == request_kind::none) check(head.tokens.empty());
  if (head.error_status != 0) {
    check(head.error_status >= 400 && head.error_status < 600);
    check(!head.error_reason.empty());
    return;
  }
  if (head.kind == request_kind::post && !head.body.empty()) check(head.has_version);
  if (head.tokens.size() < 2) return;
  const std::string& path = head.tokens[1];
  std::vector<std::string> segments = request_path_segments(path);
  check(!segments.empty());
  if (auto target = parse_request_target(path)) {
    check(target->path.find('\0') == std::string::npos);
    for (const std::string& segment : split_path_segments(target->path)) check(segment != "..");
    if (auto pairs = parse_query(target->query))
      for (const auto& [name, value] : *pairs) {
        check(name.size() <= target->query.size());
        get_kanji_code(value);
      }
  }
  parse_query(head.body);
  std::string escaped = escape_html(path);
  check(escaped.find('<') == std::string::npos && escaped.find('"') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
