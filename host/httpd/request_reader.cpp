/*
 * Reads one request from a byte source through a fixed buffer that lines and body share, so bytes
 * fetched along with the header are still there for the body. read_request finds the request line,
 * lets read_headers consume lines up to the empty one, and then takes the body by its stated
 * length. Refusals are not answered here: they are recorded in the head as a status and a reason,
 * which the caller must look at before using the other fields.
 */
#include "host/httpd/request_reader.h"

#include <cctype>

// After an end or a failure the source is not called again, and each later call gives -1. Bytes
// are returned unsigned, so 0xFF comes back as 255 and is not mistaken for the end.
int request_reader::next() {
  if (at_ == end_) {
    if (done_) return -1;
    std::int32_t got = source_(buffer_, sizeof buffer_);
    if (got <= 0) {
      done_ = true;
      return -1;
    }
    at_ = 0;
    end_ = got;
    started_ = true;
  }
  return static_cast<unsigned char>(buffer_[at_++]);
}

std::optional<std::vector<std::string>> request_reader::line(bool* too_long) {
  std::vector<std::string> tokens;
  bool open = false;
  std::size_t length = 0;
  *too_long = false;
  for (;;) {
    int byte = next();
    if (byte < 0) return std::nullopt;
    if (byte == '\n') return tokens;
    // The LF is tested first and not counted, but blanks and CRs are. A line of 8192 bytes passes,
    // and one more byte refuses it.
    if (++length > kMaxRequestLine) {
      *too_long = true;
      return std::nullopt;
    }
    if (byte == '\r') continue;
    if (byte == ' ' || byte == '\t') {
      open = false;
      continue;
    }
    // A token is opened only when one of its bytes arrives, so runs of blanks make no empty
    // tokens. Callers rely on this when they look at a token's first character.
    if (!open) tokens.emplace_back();
    open = true;
    tokens.back() += static_cast<char>(byte);
  }
}

// The length is reserved at once, so the caller must have bounded it before.
std::string request_reader::bytes(std::size_t length) {
  in_body_ = true;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    if (at_ < end_) {
      std::size_t take = std::min<std::size_t>(length - out.size(), static_cast<std::size_t>(end_ - at_));
      out.append(buffer_ + at_, take);
      at_ += static_cast<std::int32_t>(take);
      continue;
    }
    // With the buffer used up, next() refills it and hands over one byte; the next round copies
    // the rest in one piece.
    int byte = next();
    if (byte < 0) break;
    out += static_cast<char>(byte);
  }
  return out;
}

namespace {

void fail(http_request_head* head, int status, const char* reason) {
  head->error_status = status;
  head->error_reason = reason;
}

// Header names are compared without regard to case.
bool header_is(const std::string& name, const char* wanted) {
  std::size_t i = 0;
  // The wanted name must be given in lower case, because only the received one is lowered.
  for (; wanted[i] != 0; ++i)
    if (i >= name.size() || std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
  return i == name.size();
}

bool looks_like_request_line(const std::vector<std::string>& tokens) {
  return tokens.size() == 3 && tokens[1][0] == '/' && tokens[2].rfind("HTTP/", 0) == 0;
}

std::optional<std::size_t> decimal(const std::string& text) {
  // Nine digits give at most 999999999, so the sum below cannot overflow even a 32-bit size. Signs
  // are refused as non-digits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// The header lines up to the first empty one: Host and, for POST, the
// body's length. False when the request is refused (the status is set).
bool read_headers(request_reader& reader, http_request_head* head, std::optional<std::size_t>* length) {
  for (int count = 0;; ++count) {
    // Counting from 0, this lets 101 lines be read: 100 headers and the empty line that ends them.
    if (count > kMaxHeaderLines) {
      fail(head, 431, "too many header lines");
      return false;
    }
    bool too_long = false;
    auto tokens = reader.line(&too_long);
    if (too_long) {
      fail(head, 431, "header line too long");
      return false;
    }
    if (!tokens) {
      fail(head, 400, "the request ends inside its header");
      return false;
    }
    if (tokens->empty()) return true;
    const std::string& name = (*tokens)[0];
    // Two of a header that decides where the request goes or where it
    // ends could be read one way here and another way by a proxy or a
    // filter in front.
    if (header_is(name, "host:")) {
      if (tokens->size() != 2) {
        fail(head, 400, "malformed Host header");
        return false;
      }
      if (head->host) {
        fail(head, 400, "more than one Host header");
        return false;
      }
      head->host = (*tokens)[1];
    } else if (header_is(name, "content-length:")) {
      std::optional<std::size_t> value = tokens->size() == 2 ? decimal((*tokens)[1]) : std::nullopt;
      if (!value) {
        fail(head, 400, "malformed Content-Length header");
        return false;
      }
      // A repeated length is refused even if both values agree.
      if (*length) {
        fail(head, 400, "more than one Content-Length header");
        return false;
      }
      *length = value;
    } else if (header_is(name, "transfer-encoding:")) {
      // The body would be read as the next request.
      fail(head, 411, "a body needs a Content-Length; transfer codings are not read");
      return false;
    }
  }
}

}  // namespace

http_request_head read_request(request_reader& reader) {
  http_request_head head;
  for (;;) {
    bool too_long = false;
    auto tokens = reader.line(&too_long);
    if (too_long) {
      fail(&head, 414, "request line too long");
      // The kind must be set although no method was read: a head of kind none is dropped without
      // an answer, and the 414 would be lost.
      head.kind = request_kind::get;
      return head;
    }
    // An empty line before any request line ends the reading just as the end of the input does,
    // with kind none.
    if (!tokens || tokens->empty()) return head;
    const std::string& method = (*tokens)[0];
    if (method == "GET") {
      head.kind = request_kind::get;
    } else if (method == "POST") {
      head.kind = request_kind::post;
    } else if (method == "*POLLING") {
      head.kind = request_kind::poll;
    } else if (looks_like_request_line(*tokens)) {
      head.kind = request_kind::get;
      head.tokens = std::move(*tokens);
      fail(&head, 501, "method not implemented");
      return head;
    } else {
      continue;
    }
    head.tokens = std::move(*tokens);
    break;
  }
  if (head.kind == request_kind::poll) return head;
  head.has_version = head.tokens.size() > 2;
  if (!head.has_version) return head;
  // Blanks split the line, so GET /a b HTTP/1.1 has four tokens, and GET /a b has a third token
  // that is no version.
  if (head.tokens.size() > 3 || head.tokens[2].rfind("HTTP/", 0) != 0) {
    fail(&head, 400, "the request target holds a blank");
    return head;
  }
  std::optional<std::size_t> length;
  if (!read_headers(reader, &head, &length)) return head;
  if (head.kind != request_kind::post || !length || *length == 0) return head;
  // Tested before bytes() is called, so an excessive length reserves no memory.
  if (*length > kMaxRequestBody) {
    fail(&head, 413, "request body too large");
    return head;
  }
  head.body = reader.bytes(*length);
  // The partial body stays in the head; the error status is what keeps it from being used.
  if (head.body.size() < *length) fail(&head, 400, "the body is shorter than its Content-Length");
  return head;
}
