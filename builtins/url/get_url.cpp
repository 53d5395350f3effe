// GetURL: (scheme host port directory file-name) of a URL; absent parts
// are the empty list.
#include "builtins/registry/support.h"
#include "builtins/url/registrars.h"
#include "runtime/url/url.h"

namespace {

qn_sexp* part(const l_char* text) { return text != nullptr ? get_string(text) : nullptr; }

}  // namespace

QN_NATIVE(qn_GetURL) {
  qn_sexp* text = item(form, 1);
  if (is_error(text)) return text;
  if (get_type(text) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "GetURL", nullptr);
  url_t url;
  get_url2(&url, as_string(text)->text);
  GcScope scope("GetURL");
  qn_sexp* result = List(part(url.scheme), part(url.host), get_integer(url.port, nullptr), part(url.directory),
                         part(url.file), kListEnd);
  free_url(&url);
  return scope.keep(result);
}

void init_GetURL(qnisp_env* env) { register_native(env, "GetURL", &qn_GetURL, 1, nullptr, 2, 2); }
