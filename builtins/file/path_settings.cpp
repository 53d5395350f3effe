// SetScriptPath, SetDatabasePath, SetDirectory and GetQNpathpair: where
// scripts and served documents live.
#include "builtins/file/file_text.h"
#include "builtins/file/path_pairs.h"
#include "builtins/file/registrars.h"
#include "builtins/file/script_path.h"

namespace {

qn_sexp* mismatch(qn_sexp* form, const char* name) {
  return error_at(form, kErrTypeMismatch, name, str_value("type missmatch"));
}

}  // namespace

QN_NATIVE(qn_SetScriptPath) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING) return mismatch(form, "SetScriptPath");
  set_script_path(path_bytes(path));
  return nullptr;
}

QN_NATIVE(qn_SetDatabasePath) {
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_STRING) return mismatch(form, "SetDatabasePath");
  // The name alone registers nothing and comes back in a one-item list.
  if (argument_count(form) == 1) return List(name, kListEnd);
  qn_sexp* path = item(form, 2);
  if (get_type(path) != SEXP_STRING) return mismatch(form, "SetDatabasePath");
  // "/data/site.db" makes "/data/" the root for prefix "/", replacing an earlier one; a path
  // without a slash makes the root "/".
  reg_list_pathpair(directory_part(path_bytes(path), "/"), "/");
  return nullptr;
}

QN_NATIVE(qn_SetDirectory) {
  qn_sexp* root = item(form, 1);
  // The attribute is tested before the root's type, so a form wrong in both reports the url.
  const l_char* prefix = get_sf_attribute(attributes, LIT("url"));
  if (prefix == nullptr) return error_at(form, kErrInvalidParameter, "SetDirectory", str_value("invalid path url"));
  if (get_type(root) != SEXP_STRING) return mismatch(form, "SetDirectory");
  // The root is stored as given and must end in "/": get_pathpair appends "qndocs/" directly, so
  // "/srv" would look for "/srvqndocs/".
  reg_list_pathpair(path_bytes(root), n_string(std_cm, prefix));
  return List(root, kListEnd);
}

QN_NATIVE(qn_GetQNpathpair) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING) return mismatch(form, "GetQNpathpair");
  // With root "/srv/", the path "/srv/qndocs/a.html" gives "/srv/qndocs/", "/srv/qnsys/" and the
  // prefix; a path under neither folder of a pair gives null.
  const path_pair* pair = get_pathpair(path_bytes(path));
  if (pair == nullptr) return nullptr;
  return List(bytes_value(pair->root + "qndocs/"), bytes_value(pair->root + "qnsys/"), bytes_value(pair->prefix),
              kListEnd);
}

void init_SetScriptPath(qnisp_env* env) { register_native(env, "SetScriptPath", &qn_SetScriptPath, 1, nullptr, 2, 2); }
void init_SetDatabasePath(qnisp_env* env) {
  // Limits 2 and 3, the head included, make the path argument optional.
  register_native(env, "SetDatabasePath", &qn_SetDatabasePath, 1, nullptr, 2, 3);
}
void init_SetDirectory(qnisp_env* env) { register_native(env, "SetDirectory", &qn_SetDirectory, 1, nullptr, 2, 2); }
void init_GetQNpathpair(qnisp_env* env) { register_native(env, "GetQNpathpair", &qn_GetQNpathpair, 1, nullptr, 2, 2); }
