// ComposeURL: a relative URL resolved against a base URL. The result has
// the base's scheme, host and port, the composed directory and the
// relative file name; queries, fragments and server segments are not
// carried over.
#include "builtins/registry/support.h"
#include "builtins/url/registrars.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"

namespace {

bool has_location(const url_t& url) { return url.scheme != nullptr || url.host != nullptr || url.port != 0; }
bool is_absolute(const url_t& url) { return url.scheme != nullptr && url.host != nullptr && url.port != 0; }

// The composed URL's text (a new l-string), or null when it cannot be made.
l_char* compose(const url_t& base, const url_t& relative) {
  if (!has_location(base) || has_location(relative)) return nullptr;
  l_char* directory = relative.directory != nullptr ? compose_path(base.directory, relative.directory)
                                                    : (base.directory != nullptr ? ll_copy_str(base.directory) : nullptr);
  if (directory == nullptr) return nullptr;
  url_t composed;
  zero_url(&composed);
  composed.scheme = base.scheme;
  composed.host = base.host;
  composed.port = base.port;
  composed.directory = directory;
  composed.file = relative.file;
  const l_char* text = get_url_str2(&composed);
  l_char* result = text != nullptr ? ll_copy_str(text) : nullptr;
  d_f_ree(directory);
  return result;
}

}  // namespace

QN_NATIVE(qn_ComposeURL) {
  qn_sexp* base = item(form, 1);
  qn_sexp* relative = item(form, 2);
  if (get_type(base) != SEXP_STRING || get_type(relative) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "ComposeURL", nullptr);
  url_t base_url, relative_url;
  int base_state = get_url2(&base_url, as_string(base)->text);
  int relative_state = get_url2(&relative_url, as_string(relative)->text);
  qn_sexp* result = nullptr;
  if (base_state == 0 && relative_state == 0 && has_location(base_url) && is_absolute(relative_url)) {
    result = relative;
  } else {
    l_char* text = base_state == 0 && relative_state == 0 ? compose(base_url, relative_url) : nullptr;
    if (text != nullptr) {
      result = get_string(text);
      d_f_ree(text);
    }
  }
  free_url(&base_url);
  free_url(&relative_url);
  if (result == nullptr) return error_at(form, kErrInvalidParameter, "ComposeURL", str_value("invalid path argments"));
  return result;
}

void init_ComposeURL(qnisp_env* env) { register_native(env, "ComposeURL", &qn_ComposeURL, 1, nullptr, 3, 3); }
