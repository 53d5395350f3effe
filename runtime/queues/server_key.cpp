/*
 * Builds the key in one left-to-right pass: defaults replace a null scheme or host, a capacity is
 * summed from the parts, and the builder appends them in order and hands over the finished string.
 */
#include "runtime/queues/server_key.h"

#include "runtime/url/lstring_builder.h"
#include "runtime/url/url.h"

namespace {

constexpr std::int32_t kDecimalDigits = 11;  // "-2147483648"

l_char kQnp[] = {'q', 'n', 'p', 0};
l_char kServer[] = {'s', 'e', 'r', 'v', 'e', 'r', 0};

const l_char* or_default(const l_char* text, const l_char* fallback) { return text != nullptr ? text : fallback; }

}  // namespace

l_char* xx_get_server_key(const url_t* url, const l_char* extra, const char* file, int line) {
  const l_char* scheme = or_default(url->scheme, kQnp);
  const l_char* host = or_default(url->host, kServer);
  // "://" ":" "/@" and "-": 7 codes beside the texts and the port.
  const std::int32_t capacity = optional_length(scheme) + optional_length(host) + optional_length(url->server) +
                                optional_length(extra) + kDecimalDigits + 7;
  lstring_builder key(capacity, file, line);
  key.add(scheme);
  key.add_ascii("://");
  key.add(host);
  key.add_code(':');
  key.add_decimal(url->port);
  key.add_ascii("/@");
  key.add(url->server);
  // An empty but non-null extra still adds the dash.
  if (extra != nullptr) {
    key.add_code('-');
    key.add(extra);
  }
  return key.finish();
}
