// get_el_c: following a path of element names through nested lists.
#include "lang/heap/gc.h"
#include "lang/values/value.h"

namespace {

const l_char kEmptyPath[1] = {0};

// One step "name" or "name'count" of a path, parsed in place.
struct path_step {
  const l_char* name;
  int name_length;
  int count;
};

const l_char* parse_step(const l_char* p, path_step* step) {
  step->name = p;
  while (*p != 0 && *p != '/' && *p != '\'') ++p;
  step->name_length = static_cast<int>(p - step->name);
  step->count = 1;
  if (*p == '\'') {
    ++p;
    int count = 0;
    while (*p >= '0' && *p <= '9') {
      if (count < 100000000) count = count * 10 + (*p - '0');
      ++p;
    }
    step->count = count;
    while (*p != 0 && *p != '/') ++p;
  }
  if (*p == '/') ++p;
  return p;
}

// An empty name matches an item of any kind, the list's head included;
// a name matches child elements headed by that tag.
bool head_matches(qn_sexp* element, const path_step& step) {
  if (step.name_length == 0) return true;
  if (get_type(element) != SEXP_PAIR) return false;
  qn_sexp* head = as_pair(element)->car;
  if (get_type(head) != SEXP_SYMBOL) return false;
  const l_char* name = as_symbol(head)->name;
  for (int i = 0; i < step.name_length; ++i)
    if (name[i] != step.name[i]) return false;
  return name[step.name_length] == 0;
}

qn_sexp* find_step(qn_sexp* list_value, const path_step& step) {
  int wanted = step.count <= 1 ? 1 : step.count;
  for (qn_sexp* p = list_value; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    if (head_matches(as_pair(p)->car, step) && --wanted == 0) return as_pair(p)->car;
  }
  return nullptr;
}

}  // namespace

qn_sexp* get_el_c(qn_sexp* value, const l_char* path, const l_char* default_text) {
  qn_sexp* current = value;
  const l_char* p = path != nullptr ? path : kEmptyPath;
  while (*p != 0) {
    path_step step{};
    p = parse_step(p, &step);
    qn_sexp* found = find_step(current, step);
    if (found == nullptr) {
      if (default_text == nullptr) return error_msg_at(value, kErrNotFound, "get_el_c", "no object");
      if (default_text[0] == '$') return get_symbol(default_text + 1);
      if (default_text[0] == '(') return nullptr;
      return get_string(default_text);
    }
    current = found;
  }
  return current;
}
