// Touch and UTime. A file Touch creates is opened without following a
// symbolic link, so a dangling link does not make it create a file
// elsewhere.
#include "builtins/file/file_text.h"
#include "builtins/file/registrars.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

QN_NATIVE(qn_Touch) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "Touch", List(str_value("filename is type missmatch"), kListEnd));
  std::string bytes = path_bytes(path);
  int result = utime(bytes.c_str(), nullptr);
  if (result != 0) {
    int fd = open(bytes.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      return error_at(form, kErrFileOpen, "Touch", List(path, str_value(" can not create file "), kListEnd));
    close(fd);
  }
  return n_get_integer(result, nullptr);
}

QN_NATIVE(qn_UTime) {
  qn_sexp* path = item(form, 1);
  if (get_type(path) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "UTime", List(str_value("filename"), str_value("is type missmatch"), kListEnd));
  return n_get_integer(utime(path_bytes(path).c_str(), nullptr), nullptr);
}

void init_Touch(qnisp_env* env) { register_native(env, "Touch", &qn_Touch, 1, nullptr, 2, 2); }
void init_UTime(qnisp_env* env) { register_native(env, "UTime", &qn_UTime, 1, nullptr, 2, 2); }
