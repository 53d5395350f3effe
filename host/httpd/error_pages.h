// The pages the local HTTP server answers with when it serves no document:
// the not-found page and the pages of refused requests. Every text they
// show from the request is escaped.
#pragma once

#include <string>

// A complete reply: the status line, the type and the not-found page for
// the path, naming the server at host:port.
std::string not_found_reply(const std::string& path, const std::string& host, int port);
// A complete reply for a refused request: "HTTP/1.0 <status> <reason>",
// a small page with the reason and the detail.
std::string error_reply(int status, const std::string& detail);
// The reason phrase of a status.
const char* status_reason(int status);
