// Resolving relative paths and URLs against a base.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/lstring_builder.h"
#include "runtime/url/url.h"

namespace {

bool starts_with_parent_step(const l_char* path) { return path[0] == '.' && path[1] == '.' && path[2] == '/'; }

// Index just past the "/" that ends the directory before `end` (that "/"
// itself not counted), or -1 when there is none.
std::int32_t cut_after_previous_slash(const l_char* text, std::int32_t end) {
  for (std::int32_t i = end - 1; i >= 0; --i) {
    if (text[i] == '/') return i + 1;
  }
  return -1;
}

bool has_origin(const url_t& url) { return url.scheme != nullptr || url.host != nullptr || url.port != 0; }
bool has_full_origin(const url_t& url) { return url.scheme != nullptr && url.host != nullptr && url.port != 0; }

}  // namespace

l_char* compose_path(const l_char* base, const l_char* relative) {
  if (base == nullptr || relative == nullptr) return nullptr;
  if (relative[0] == '/') return ll_copy_str(relative);

  // `keep` codes of the base stay: all of an empty base or of one ending in
  // "/", else up to and including its last "/".
  std::int32_t keep = l_strlen(base);
  if (keep > 0 && base[keep - 1] != '/') {
    keep = cut_after_previous_slash(base, keep);
    if (keep < 0) return ll_copy_str(relative);
  }
  while (starts_with_parent_step(relative)) {
    // Drop the last directory of what is kept: back to the "/" before the
    // one that ends it.
    if (keep < 2) return nullptr;
    keep = cut_after_previous_slash(base, keep - 1);
    if (keep <= 0) return nullptr;
    relative += 3;
  }
  if (relative[0] == '.') return nullptr;

  lstring_builder text(keep + l_strlen(relative), __FILE__, __LINE__);
  for (std::int32_t i = 0; i < keep; ++i) text.add_code(base[i]);
  text.add(relative);
  return text.finish();
}

l_char* compose_url(const l_char* base, const l_char* relative) {
  url_t base_url;
  url_t relative_url;
  const int base_state = get_url2(&base_url, base);
  const int relative_state = get_url2(&relative_url, relative);
  l_char* result = nullptr;
  if (base_state == 0 && relative_state == 0 && has_origin(base_url)) {
    if (has_origin(relative_url)) {
      if (has_full_origin(relative_url)) result = ll_copy_str(relative);
    } else {
      url_t composed = relative_url;
      composed.scheme = base_url.scheme;
      composed.host = base_url.host;
      composed.port = base_url.port;
      if (composed.server == nullptr) composed.server = base_url.server;
      l_char* directory = relative_url.directory == nullptr
                              ? ll_copy_str(base_url.directory)
                              : compose_path(base_url.directory, relative_url.directory);
      if (directory != nullptr || relative_url.directory == nullptr) {
        composed.directory = directory;
        result = ll_copy_str(get_url_str2(&composed));
        if (directory != nullptr) d_f_ree(directory);
      }
    }
  }
  free_url(&base_url);
  free_url(&relative_url);
  return result;
}
