// Printing a URL record and its request path.
#include "runtime/memory/thread_area.h"
#include "runtime/url/lstring_builder.h"
#include "runtime/url/url.h"

namespace {

// Room for the separators ("://", ":", "/@", "/", "?", "#") and a port.
constexpr std::int32_t kSeparatorRoom = 100;

// The port the parser gives a URL of this scheme that names none.
std::int32_t default_port(const l_char* scheme) {
  const int known = get_wkp(scheme);
  return known < 0 ? 0 : known;
}

// The directory with one leading "/", or "/" for none; then "/" unless the
// text already ends in one; then the file, "?" query and "#" fragment.
void add_path(lstring_builder& text, const url_t* url) {
  if (url->directory == nullptr || url->directory[0] != '/') text.add_code('/');
  text.add(url->directory);
  if (!text.ends_with('/')) text.add_code('/');
  text.add(url->file);
  if (url->query != nullptr) {
    text.add_code('?');
    text.add(url->query);
  }
  if (url->fragment != nullptr) {
    text.add_code('#');
    text.add(url->fragment);
  }
}

std::int32_t path_length(const url_t* url) {
  return optional_length(url->directory) + optional_length(url->file) + optional_length(url->query) +
         optional_length(url->fragment);
}

}  // namespace

l_char* get_url_str2(const url_t* url) {
  if (url->scheme == nullptr) return nullptr;
  lstring_builder text(optional_length(url->scheme) + optional_length(url->host) +
                           optional_length(url->server) + path_length(url) + kSeparatorRoom,
                       __FILE__, __LINE__);
  text.add(url->scheme);
  text.add_ascii("://");
  text.add(url->host);
  if (url->port != default_port(url->scheme)) {
    text.add_code(':');
    text.add_decimal(url->port);
  }
  if (url->server != nullptr) {
    text.add_ascii("/@");
    text.add(url->server);
  }
  add_path(text, url);
  l_char* printed = text.finish();
  set_buffer(printed);
  return printed;
}

l_char* get_url_filepath(const url_t* url) {
  lstring_builder text(path_length(url) + kSeparatorRoom, __FILE__, __LINE__);
  add_path(text, url);
  return text.finish();
}
