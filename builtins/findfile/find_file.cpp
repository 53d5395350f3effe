// FindFile: (FindFile pattern) or (FindFile pattern from to), with the
// head attributes "condition" and "prefix".
#include "builtins/file/file_text.h"
#include "builtins/file/script_path.h"
#include "builtins/findfile/path_search.h"
#include "builtins/findfile/registrars.h"
#include "builtins/findfile/wildcard.h"

namespace {

// The script directory as the prefix relative results lose; empty when
// none is set or it is the working directory.
std::string script_dir() {
  std::string dir = get_script_path();
  if (dir.empty()) return dir;
  dir = get_absolute_path("", dir);
  if (dir == ".") return "";
  return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

QN_NATIVE(qn_FindFile) {
  find_request request;
  if (const l_char* words = get_sf_attribute(attributes, LIT("condition")); words != nullptr) {
    request.condition = get_condition(n_string(std_cm, words));
    if (request.condition < 0)
      return error_at(form, kErrInvalidParameter, "FindFile", str_value("invalid attribute parameter (condition)"));
  }
  int count = argument_count(form);
  for (int i = 1; i <= count; ++i)
    if (get_type(item(form, i)) != SEXP_STRING)
      return error_at(form, kErrTypeMismatch, "FindFile", str_value("type_missmatch"));
  if (count == 2) return error_at(form, kErrInvalidParameter, "FindFile", str_value("invalid parameter length"));
  std::string dir = script_dir();
  request.pattern = get_absolute_path(dir, path_bytes(item(form, 1)));
  if (count == 3) {
    request.with_target = true;
    request.from = get_absolute_path(dir, path_bytes(item(form, 2)));
    request.to = get_absolute_path(dir, path_bytes(item(form, 3)));
    // "src/" resolves to "src": keep the separator so that the rest of a
    // path after it is joined to the target folder as written.
    if (path_bytes(item(form, 2)).back() == '/') request.from += '/';
    if (path_bytes(item(form, 3)).back() == '/') request.to += '/';
    if (const l_char* prefix = get_sf_attribute(attributes, LIT("prefix")); prefix != nullptr) {
      request.with_prefix = true;
      request.prefix = n_string(std_cm, prefix);
    }
  }
  qn_sexp* result = nullptr;
  for (const std::string& path : get_dir(request)) result = cons(bytes_value(get_relative_path(dir, path)), result);
  return result;
}

void init_FindFile(qnisp_env* env) { register_native(env, "FindFile", &qn_FindFile, 1, nullptr, 2, 4); }
