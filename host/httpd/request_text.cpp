/*
 * Takes apart and checks the texts a client sends, and escapes text for HTML. Targets and queries
 * are cut at their separators first and decoded afterwards, so an escaped separator stays part of
 * the text it stands in. The checks on a path then run on its decoded form. The parsers give
 * nothing on bad input rather than a partial result.
 */
#include "host/httpd/request_text.h"

#include "host/httpd/doc_pattern.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded, "+" read as a blank when asked; nothing on an
// escape without two hexadecimal digits.
std::optional<std::string> decode(const std::string& text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: %41 at the very end passes, %4 does not.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // %41 gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again, so %2541 becomes
      // %41 and stays so.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(const std::string& text) { return decode(text, true); }

std::optional<request_target> parse_request_target(const std::string& target) {
  // The limit applies to the target as sent, with escapes and query.
  if (target.empty() || target.size() > kMaxRequestTarget || target[0] != '/') return std::nullopt;
  std::size_t question = target.find('?');
  request_target out;
  std::string raw_path = target.substr(0, question);
  if (question != std::string::npos) out.query = target.substr(question + 1);
  // "+" is a blank only in queries.
  std::optional<std::string> decoded = decode(raw_path, false);
  if (!decoded) return std::nullopt;
  const std::string& path = *decoded;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Looking at the decoded path catches a parent segment written as %2e%2e. Only a whole segment
  // counts, so a name like a..b passes.
  for (const std::string& segment : split_path_segments(path))
    if (segment == ".." || segment.find('\\') != std::string::npos) return std::nullopt;
  out.path = path;
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  // A separator at the very end leaves at equal to the size; the last round then finds an empty
  // item, skips it and stops.
  while (at <= query.size()) {
    std::size_t end = query.find_first_of("&;", at);
    std::string item = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!item.empty()) {
      // Only the first equals sign divides: a=b=c gives the name a and the value b=c.
      std::size_t equals = item.find('=');
      auto name = percent_decode(item.substr(0, equals));
      auto value = percent_decode(equals == std::string::npos ? std::string() : item.substr(equals + 1));
      if (!name || !value) return std::nullopt;
      pairs.emplace_back(*name, *value);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return pairs;
}

bool host_header_allowed(const std::string& host, int port) {
  std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) return false;
  std::string name = host.substr(0, colon);
  // The port is compared as text and must be present, so localhost:08080 does not match port 8080.
  return (name == "127.0.0.1" || name == "localhost") && host.substr(colon + 1) == std::to_string(port);
}

// Each input character is handled once, so the ampersands written here are not escaped again. Text
// that is already escaped would be escaped a second time.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
