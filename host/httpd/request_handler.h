// Answering one request of the local HTTP server: the request's
// environment (the path, the line's tokens, the query, the Host parts and
// the polling count, under the HTMLdb environment), the look-up in the
// document table and the answer by the document's type, the not-found
// page, the poll answers, and the refusals of requests that are malformed
// or come from a page of another site.
#pragma once

#include "host/httpd/request_reader.h"

#include <cstdint>
#include <string>

struct stream;

struct http_request {
  stream* s = nullptr;  // the connection
  int port = 0;         // of this server
  std::string hostname = "127.0.0.1";
  // Kept from one request to the next: the count a poll must present.
  std::int32_t polling_count = 0;
  std::string host_text;  // the last Host value
  std::string path;       // the path of the last request
};

// Writes the answer to a read request on the request's stream and flushes
// it. Documents are evaluated on the calling task.
void http_get(http_request* request, const http_request_head& head);

// The content type of a raw document, from the extension of its path.
const char* raw_content_type(const std::string& path);
