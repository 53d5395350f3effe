/*
 * Scans the head of an HTTP request or reply from a stream into an HTTP_info. scan_HTTP takes one
 * line at a time as a list of blank-separated tokens, and small parsers turn the tokens it
 * recognises into version, status, length, flags and content type. Reading goes byte by byte and
 * stops at the empty line, so the body is still in the stream for the caller.
 */
#include "host/http/scan_http.h"

#include "host/stream.h"

#include <strings.h>

#include <cstring>

void free_HTTP_info(HTTP_info* info) { *info = HTTP_info{}; }

// "Host: a b" gives the tokens "Host:", "a" and "b"; CR is dropped wherever it stands. A line of
// blanks alone gives no tokens and still returns 0, which scan_HTTP takes as the end of the head.
int scan_HTTP_one_line(std::vector<std::string>* tokens, stream* s) {
  tokens->clear();
  std::string token;
  for (int length = 0;; ++length) {
    if (length >= kHttpLineLimit) return -1;
    char byte;
    if (s_read(s, &byte, 1) != 1) return -1;
    if (byte == '\r') continue;
    if (byte == '\n' || byte == ' ' || byte == '\t') {
      if (!token.empty()) tokens->push_back(std::move(token));
      token.clear();
      if (byte == '\n') return 0;
      continue;
    }
    token.push_back(byte);
  }
}

namespace {

// "1.1" after the first '/' of the version token; major and minor are the
// leading decimal digits of each part (0 when none).
std::uint16_t leading_decimal(const char* text) {
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    // Stops before the value can overflow: 70000 becomes 65535.
    if (value > 0xFFFF) return 0xFFFF;
  }
  return static_cast<std::uint16_t>(value);
}

void read_version(HTTP_info* info, const std::string& token) {
  std::size_t slash = token.find('/');
  if (slash == std::string::npos) {
    info->major = 0;
    info->minor = 9;
    return;
  }
  const char* version = token.c_str() + slash + 1;
  info->major = leading_decimal(version);
  const char* dot = std::strchr(version, '.');
  info->minor = dot != nullptr ? leading_decimal(dot + 1) : 0;
}

// A Content-Length value: decimal digits only, at most 2^31-1.
bool read_length(const std::string& value, std::int32_t* length) {
  if (value.empty()) return false;
  std::int64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // Tested after each digit, so the 64-bit sum cannot overflow: 2147483648 is refused at its
    // last digit. *length is set only on success.
    if (result > INT32_MAX) return false;
  }
  *length = static_cast<std::int32_t>(result);
  return true;
}

bool is_header(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

// A status code: an optional sign and decimal digits, as "%i" would take
// them; anything else leaves the status alone.
void read_status(HTTP_info* info, const std::string& value) {
  std::int64_t status = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  std::size_t digits = i;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && status < 1000000000; ++i)
    status = status * 10 + (value[i] - '0');
  if (i == digits) return;
  info->status = static_cast<std::int32_t>(negative ? -status : status);
}

}  // namespace

// A failed scan can leave the fields read so far in info, so they count only after a 0.
int scan_HTTP(HTTP_info* info, stream* s, int request_mode) {
  free_HTTP_info(info);
  std::vector<std::string> tokens;
  if (request_mode) {
    if (scan_HTTP_one_line(&tokens, s) < 0 || tokens.empty()) return -1;
    info->method = tokens[0];
    if (tokens.size() >= 2) info->target = tokens[1];
    if (tokens.size() >= 3) {
      read_version(info, tokens[2]);
    } else {
      info->major = 0;
      info->minor = 9;
    }
  }
  for (int line = 0; line < kHttpHeaderLineLimit; ++line) {
    if (scan_HTTP_one_line(&tokens, s) < 0) return -1;
    if (tokens.empty()) return 0;
    const std::string& name = tokens[0];
    if (name.compare(0, 4, "HTTP") == 0) {
      if (!request_mode) read_version(info, name);
      if (tokens.size() >= 2) read_status(info, tokens[1]);
      continue;
    }
    if (tokens.size() < 2) continue;  // a recognised name without a value is ignored
    const std::string& value = tokens[1];
    // Names are compared with their colon, since lines are split at blanks only.
    if (is_header(name, "Content-Length:")) {
      // A malformed length fails the whole head instead of leaving the body's end to a guess.
      if (!read_length(value, &info->content_length)) return -1;
    } else if (is_header(name, "Connection:") || is_header(name, "Proxy-Connection:")) {
      if (strcasecmp(value.c_str(), "Keep-Alive") == 0) info->flags |= kHttpKeepAlive;
    } else if (is_header(name, "Transfer-Encoding:")) {
      if (strcasecmp(value.c_str(), "chunked") == 0) info->flags |= kHttpChunked;
    } else if (is_header(name, "Content-Type:")) {
      // "text/html; charset=x" splits at the blank, so the semicolon ends the value and the
      // parameter is the third token; with or without the blank, the type is "text/html" and the
      // charset "x".
      std::size_t semicolon = value.find(';');
      info->content_type = value.substr(0, semicolon);
      std::string parameter;
      if (semicolon != std::string::npos && semicolon + 1 < value.size())
        parameter = value.substr(semicolon + 1);  // "text/html;charset=x" without a blank
      else if (tokens.size() >= 3)
        parameter = tokens[2];
      if (!parameter.empty()) {
        std::size_t equals = parameter.find('=');
        info->charset = equals == std::string::npos ? parameter : parameter.substr(equals + 1);
      }
    }
  }
  // Reaching the line limit without an empty line counts as a failed scan.
  return -1;
}
