// Chdir, GetCwd, Mkdir and Directory: the working directory and the
// directory part of a path.
#include "builtins/file/file_text.h"
#include "builtins/file/registrars.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

QN_NATIVE(qn_Chdir) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Chdir", nullptr);
  // The working directory belongs to the process: every task sees the
  // change. The system's answer is not part of the result.
  [[maybe_unused]] int ignored = chdir(path_bytes(path).c_str());
  return nullptr;
}

QN_NATIVE(qn_GetCwd) {
  char buffer[512];
  if (getcwd(buffer, sizeof buffer) == nullptr)
    return error_at(form, kErrFileOpen, "GetCwd", List(str_value("cannot get the working directory"), kListEnd));
  return bytes_value(buffer);
}

QN_NATIVE(qn_Mkdir) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "Mkdir", List(str_value("directory name is type missmatch"), kListEnd));
  int mode = 493;  // octal 755
  if (const l_char* text = get_sf_attribute(attributes, LIT("mode")); text != nullptr)
    mode = static_cast<int>(std::strtol(n_string(std_cm, text), nullptr, 10));
  // A trailing "/" names the same directory; a one-letter name is a name.
  std::string bytes = path_bytes(path);
  if (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  return n_get_integer(mkdir(bytes.c_str(), static_cast<mode_t>(mode)), nullptr);
}

QN_NATIVE(qn_Directory) {
  qn_sexp* path = item(form, 1);
  if (is_error(path)) return path;
  if (get_type(path) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Trunk", nullptr);
  return bytes_value(directory_part(path_bytes(path), "."));
}

void init_Chdir(qnisp_env* env) { register_native(env, "Chdir", &qn_Chdir, 1, nullptr, 2, 2); }
void init_GetCwd(qnisp_env* env) { register_native(env, "GetCwd", &qn_GetCwd, 0, nullptr, 1, 1); }
void init_Mkdir(qnisp_env* env) { register_native(env, "Mkdir", &qn_Mkdir, 1, nullptr, 2, 2); }
void init_Directory(qnisp_env* env) { register_native(env, "Directory", &qn_Directory, 1, nullptr, 2, 2); }
