// Mv and Rm.
#include "builtins/file/file_status.h"
#include "builtins/file/file_text.h"
#include "builtins/file/registrars.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Limit in bytes for the folder plus the name that qn_Mv appends to it.
constexpr std::size_t kMoveNameRoom = 511;

qn_sexp* filename_type_error(qn_sexp* form) {
  return error_at(form, kErrTypeMismatch, "Rm", List(str_value("filename"), str_value("is type missmatch"), kListEnd));
}

const char* errno_name(int code) {
  switch (code) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EINVAL:
      return "EINVAL";
    default:
      return "";
  }
}

// Each "flag" attribute adds its removal kind; unknown values add nothing.
int removal_flags(const qn_sym_field* attributes) {
  // Values combine: "file" and "dir" give 2 | 4 = 6, so u_rm takes a file or an empty directory.
  int flags = 0;
  for (const qn_sym_field* field = attributes; field != nullptr; field = field->next) {
    if (!text_is(field->name, "flag") || field->value == nullptr) continue;
    if (text_is(field->value, "file")) flags |= kRmFile;
    if (text_is(field->value, "rec")) flags |= kRmRecursive;
    if (text_is(field->value, "dir")) flags |= kRmEmptyDir;
  }
  // Without a known flag a directory stays, since u_rm with kRmFile alone skips directories.
  return flags == 0 ? kRmFile : flags;
}

}  // namespace

QN_NATIVE(qn_Mv) {
  qn_sexp* from_value = item(form, 1);
  qn_sexp* to_value = item(form, 2);
  if (get_type(from_value) != SEXP_STRING || get_type(to_value) != SEXP_STRING) return filename_type_error(form);
  std::string from = path_bytes(from_value);
  std::string to = path_bytes(to_value);
  std::string destination = to;
  file_status status;
  // u_stat follows links, so a link to a directory also counts as a folder to move into.
  if (u_stat(to.c_str(), &status) == 0 && (status.mode & 0x4000) != 0) {
    std::size_t slash = from.rfind('/');
    // The slash stays on the name for the length check: "a/b.txt" into "dir" counts 3 + 6
    // characters, then becomes "dir/b.txt".
    std::string last = slash == std::string::npos ? from : from.substr(slash);
    // A folder cut here to 511 fails the next check with any non-empty name, so a shortened path
    // never reaches rename.
    std::string folder = to.substr(0, kMoveNameRoom);
    if (folder.size() + last.size() > kMoveNameRoom)
      return error_at(form, kErrMalformed, "Rm", List(from_value, to_value, str_value("too long filename"), kListEnd));
    if (last.front() == '/') last.erase(0, 1);
    if (folder.back() != '/') folder += '/';
    destination = folder + last;
  }
  if (std::rename(from.c_str(), destination.c_str()) == 0) return nullptr;
  // errno is read first, before bytes_value and the other calls that build the error can change
  // it.
  int code = errno;
  return error_at(form, kErrFileOpen, "rename",
                  List(from_value, bytes_value(destination), str_value(errno_name(code)), kListEnd));
}

QN_NATIVE(qn_Rm) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "Rm", List(str_value("filename"), str_value("is type missmatch"), kListEnd));
  std::string bytes = path_bytes(path);
  if (is_safe_as_filename(bytes.c_str()) == 0)
    return error_at(form, kErrMalformed, "Rm", List(str_value("filename"), str_value("is invalid"), kListEnd));
  // The result of u_rm is dropped, so removing a missing file also returns null.
  u_rm(bytes.c_str(), removal_flags(attributes));
  return nullptr;
}

// The last two numbers count the form's head too: two arguments make 3.
void init_Mv(qnisp_env* env) { register_native(env, "Mv", &qn_Mv, 1, nullptr, 3, 3); }
void init_Rm(qnisp_env* env) { register_native(env, "Rm", &qn_Rm, 1, nullptr, 2, 2); }
