#include "host/http/http_agent.h"

#include "host/http/scan_http.h"
#include "host/stream.h"
#include "runtime/queues/tick.h"
#include "runtime/system/report.h"

#include <cstring>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_transport_path(const std::string& path) {
  return path == "/cgi-bin/download.cgi" || path == "/cgi-bin/upload.cgi" || path.compare(0, 13, "/cgi-bin/qnsv") == 0;
}

void write_text(stream* s, const std::string& text) {
  std::int32_t count = 0;
  if (!text.empty()) en_do(&count, s_write, s, text.data(), static_cast<std::int32_t>(text.size()));
}

void close_stalled_request(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// The path as the log shows it: control bytes (a decoded %0A could forge
// a log line) become '?'.
std::string loggable(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

std::string convert_percent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int value = 0;
    int digits = 0;
    while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
      value = value * 16 + hex_value(text[++i]);
      ++digits;
    }
    if (digits == 0 || value == 0) break;  // a byte 0 ends the text
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string request_path(const std::string& target) {
  std::size_t scheme_end = target.find("://");
  if (target.empty() || target[0] == '/' || scheme_end == std::string::npos) return target;
  std::size_t path = target.find('/', scheme_end + 3);
  return path == std::string::npos ? std::string("/") : target.substr(path);
}

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string http_date(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

void output_server_header_by_info(stream* s, const http_response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status.code) + " " + response.status.text + "\r\n";
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  head += "Server: SORVENTIA VELMORANTH SERVER\r\n";
  head += (response.flags & kResponseKeepAlive) != 0 ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "Content-Type: " + (response.content_type.empty() ? std::string("text/html") : response.content_type) + "\r\n";
  if (response.content_length >= 0) head += "Content-Length: " + std::to_string(response.content_length) + "\r\n";
  if ((response.flags & kResponseNoCache) != 0) head += "Expires: -1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
  head += "\r\n";
  write_text(s, head);
}

void output_error_print(stream* s, http_status status, const std::string& message, const std::string& value) {
  std::string page =
      "<HTML>\n\r<HEAD>\n\r<TITLE>SORVENTIA HTTP AGENT ERROR</TITLE>\n\r</HEAD>\n\r<BODY>\n\r<HR>\n\r"
      "HTTP Status: " + std::to_string(status.code) + " " + status.text + "\n\r<HR>\n\r"
      "Message: " + html_escape(message) + "<BR>\n\r"
      "QN Code:" + html_escape(value) + "\n\r<BR>\n\r<HR>\n\r</BODY>\n\r</HTML>\n\r";
  write_text(s, page);
}

int exec_url(const HTTP_info& info, stream* s) {
  if (info.target.empty()) return kAgentNoPath;
  std::string path = convert_percent(request_path(info.target));
  log_printf(LOG_DEBUG, LOG_QNOHTTP, nullptr, "DIR = %s\n", loggable(path).c_str());
  if (is_transport_path(path)) return kAgentTransport;
  // No agent is ever registered, so every other path is not found.
  http_response response;
  response.status = kHttpNotFound;
  output_server_header_by_info(s, response);
  output_error_print(s, kHttpNotFound, info.target, "");
  return kAgentAnswered;
}

int http_agent_handoff(stream** session, accepted_connection*, qn_interpreter*) {
  stream* s = *session;
  // A peer that never finishes its head loses the connection.
  new_tick(&close_stalled_request, -kAgentHeadTimeout, reinterpret_cast<std::intptr_t>(s));
  HTTP_info info;
  int scanned = scan_HTTP(&info, s, 1);
  del_tick_with_data(&close_stalled_request, reinterpret_cast<std::intptr_t>(s));
  if (scanned < 0) return -1;
  int answer = exec_url(info, s);
  if (answer == kAgentAnswered) {
    s_flush(s);
    s_close(s);
    return 0;
  }
  if (answer == kAgentTransport) {
    // The transport's server side is not part of this build: say so.
    http_response response;
    response.status = kHttpUnavailable;
    output_server_header_by_info(s, response);
    output_error_print(s, kHttpUnavailable, "transport not available", "");
    s_flush(s);
    s_close(s);
    return 0;
  }
  return -1;
}
