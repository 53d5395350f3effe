// The rule body's conditions. A condition that is not met gives the Break
// error, which ends the body for the current path only.
#include "builtins/file/file_text.h"
#include "builtins/rule/path_pattern.h"
#include "builtins/rule/registrars.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The Break code sets an unmet condition apart from a real fault such as a type mismatch, and the
// name tells which condition ended the body.
qn_sexp* not_met(qn_sexp* form, const char* name) { return error_at(form, kErrBreak, name, nullptr); }

// Any failure of stat counts as absent, including a directory that may not be searched. Links are
// followed, so a dangling link is absent too.
bool exists(qn_sexp* path) {
  struct stat st {};
  return stat(path_bytes(path).c_str(), &st) == 0;
}

// Equal times are not later. Nanoseconds decide only within the same second: 5 s 200 ns is later
// than 5 s 100 ns.
bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Every source (strings, nested lists of them) must exist and be strictly
// newer than the target's time.
qn_sexp* check_target(qn_sexp* form, qn_sexp* value, const timespec& target_time) {
  if (is_error(value)) return value;
  if (get_type(value) == SEXP_PAIR) {
    // Nested lists are checked depth first, and the first failure is passed up unchanged, so later
    // sources are not looked at.
    for (qn_sexp* cell = value; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr)
      if (qn_sexp* failure = check_target(form, as_pair(cell)->car, target_time)) return failure;
    return nullptr;
  }
  if (get_type(value) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Target", nullptr);
  struct stat st {};
  if (stat(path_bytes(value).c_str(), &st) != 0 || !later(st.st_mtim, target_time)) return not_met(form, "Target");
  return nullptr;
}

// Creates every directory the path's directory elements name, in turn.
int make_dir(const std::string& path, int mode) {
  path_pattern elements = parse_path(path, pattern_kind::found);
  std::string made;
  for (const path_element& element : elements.elements) {
    // Stops at the first element that is not a directory, so a file name at the end is never
    // created as one. With directories a and b in a relative path, made is "a" and then "a/b".
    if (element.type != element_type::directory) break;
    if (!made.empty() || path[0] == '/') made.push_back('/');
    if (!(made == "/" && element.name == "$")) made.append(element.name);
    if (made == "/") continue;
    if (mkdir(made.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "buf: %s\n", std::strerror(errno));
      return -1;
    }
    // The process umask may have removed bits from the mode given to mkdir; chmod sets them in
    // full.
    chmod(made.c_str(), static_cast<mode_t>(mode));
  }
  return 0;
}

}  // namespace

QN_NATIVE(qn_Exist) {
  qn_sexp* path = item(form, 1);
  if (is_error(path)) return path;
  if (get_type(path) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Exist", nullptr);
  return exists(path) ? nullptr : not_met(form, "Exist");
}

QN_NATIVE(qn_NotExist) {
  qn_sexp* path = item(form, 1);
  if (is_error(path)) return path;
  if (get_type(path) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Exist", nullptr);
  return exists(path) ? not_met(form, "Exist") : nullptr;
}

QN_NATIVE(qn_Target) {
  int mode = 493;  // octal 755
  // Base 0 lets the prefix choose the radix: "0755", "0x1ed" and "493" all give 493, while "755"
  // is read as decimal.
  if (const l_char* text = get_sf_attribute(attributes, LIT("mode")); text != nullptr)
    mode = static_cast<int>(std::strtol(n_string(std_cm, text), nullptr, 0));
  const l_char* make = get_sf_attribute(attributes, LIT("make"));
  qn_sexp* target = item(form, 1);
  if (is_error(target)) return target;
  if (get_type(target) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Target", nullptr);
  struct stat st {};
  if (stat(path_bytes(target).c_str(), &st) != 0) {
    // A missing target with make="dir" counts as met without a look at the sources, since there is
    // no time to compare them with.
    if (make == nullptr || !text_is(make, "dir")) return not_met(form, "Target");
    make_dir(path_bytes(target), mode);
    return nullptr;
  }
  return check_target(form, rest_after(form, 1), st.st_mtim);
}

void init_rule_conditions(qnisp_env* rule_env) {
  // Lengths include the head, so Target needs the target and at least one source, while Exist and
  // NotExist need one path.
  register_native(rule_env, "Target", &qn_Target, 1, nullptr, 3, kFormLengthUnlimited);
  register_native(rule_env, "Exist", &qn_Exist, 1, nullptr, 2, kFormLengthUnlimited);
  register_native(rule_env, "NotExist", &qn_NotExist, 1, nullptr, 2, kFormLengthUnlimited);
}
