/*
 * Builds complete HTTP/1.0 replies as single strings, ready to be written to a connection. Both
 * reply functions finish the HTML page first and then put head() in front of it, because the
 * Content-Length needs the page's final size.
 */
#include "host/httpd/error_pages.h"

#include "host/httpd/request_text.h"

namespace {

std::string head(int status, std::size_t length) {
  // The closing empty line ends the header block; the page has to follow it directly.
  return "HTTP/1.0 " + std::to_string(status) + " " + status_reason(status) +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

const char* status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a usable phrase, never null, because the callers append the
    // result to strings: 418 would give "HTTP/1.0 418 Error".
    default: return "Error";
  }
}

std::string not_found_reply(const std::string& path, const std::string& host, int port) {
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"
      "<HTML><HEAD>\n"
      "<TITLE>404 Not Found</TITLE>\n"
      "</HEAD><BODY>\n"
      "<H1>Not Found</H1>\n"
      "The requested URL " + escape_html(path) + " was not found.<P>\n"
      "<HR>\n"
      "<ADDRESS>KELDAR VELMORANTH VIEWER at " + escape_html(host) + " Port " + std::to_string(port) +
      "</ADDRESS>\n"
      "</BODY></HTML>\n";
  // The size is taken after escaping, which can change the number of bytes.
  return head(404, page.size()) + page;
}

std::string error_reply(int status, const std::string& detail) {
  std::string title = std::to_string(status) + " " + status_reason(status);
  // The title carries number and reason, the heading the reason alone: "408 Request Timeout" above
  // "Request Timeout". The detail is escaped, so it has to be plain text; markup in it would show
  // literally.
  std::string page = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML><HEAD>\n<TITLE>" + title +
                     "</TITLE>\n</HEAD><BODY>\n<H1>" + status_reason(status) + "</H1>\n" + escape_html(detail) +
                     "<P>\n</BODY></HTML>\n";
  return head(status, page.size()) + page;
}
