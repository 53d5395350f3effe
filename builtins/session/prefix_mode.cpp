// SetPrefixMode, GetPrefixMode and SetThisAgentName, over the host's
// prefix-mode table and agent name.
#include "builtins/session/prefix_mode.h"

#include "builtins/registry/support.h"
#include "builtins/session/registrars.h"

namespace {

// The vector is built on the first call, so the table can be used before this file's other statics
// are initialized.
std::vector<prefix_mode_entry>& table() {
  static std::vector<prefix_mode_entry> entries;
  return entries;
}

std::string g_agent_name;

// The value must already be known to be a string, since as_string is used without a test; the
// builtins check the type first. A null conversion becomes the empty string.
std::string bytes_of(qn_sexp* value) {
  const char* text = n_string(std_cm, as_string(value)->text);
  return text != nullptr ? text : "";
}

qn_sexp* type_error(qn_sexp* form, const char* site) {
  return error_at(form, kErrTypeMismatch, site, n_get_string("type missmatch"));
}

// The mode word from the head's attributes, in their order, from 1.
int mode_word(qn_sexp* head) {
  // The starting value 1 is the same as qndocs="only" with no lock, and it is what a head without
  // attributes gets.
  int mode = 1;
  if (get_type(head) != SEXP_SYMBOL) return mode;
  // Attributes are kept newest first: walk them into their written order.
  std::vector<const qn_sym_field*> fields;
  for (const qn_sym_field* f = as_symbol(head)->fields; f != nullptr; f = f->next) fields.insert(fields.begin(), f);
  // Order matters because qnsys and qndocs write the same two bits, so the later one wins. The
  // roots come out as 0 for qnsys only, 1 for qndocs only, 2 for qnsys precedence and 3 for qndocs
  // precedence. With qnsys="precedence" and lock="full" the mode goes from 1 to 2 to 10. Unknown
  // words change nothing.
  for (const qn_sym_field* f : fields) {
    if (f->name == nullptr || f->value == nullptr) continue;
    bool precedence = text_is(f->value, "precedence");
    bool only = text_is(f->value, "only");
    if (text_is(f->name, "qnsys") && (precedence || only)) mode = (mode & ~3) | (precedence ? 2 : 0);
    if (text_is(f->name, "qndocs") && (precedence || only)) mode = (mode & ~3) | (precedence ? 3 : 1);
    if (text_is(f->name, "lock")) {
      if (text_is(f->value, "full")) mode = (mode & ~12) | 8;
      if (text_is(f->value, "url")) mode = (mode & ~12) | 4;
      if (text_is(f->value, "off")) mode = mode & ~12;
    }
  }
  return mode;
}

}  // namespace

void insert_getfile(const prefix_mode_entry& entry) {
  for (prefix_mode_entry& e : table()) {
    // The value and mode are not part of the match: a repeat replaces them in place, and the entry
    // keeps its position in the order.
    if (e.prefix == entry.prefix && e.key == entry.key && e.text == entry.text) {
      e = entry;
      return;
    }
  }
  table().push_back(entry);
}

// The entries are copied out, so the caller's list is unaffected by later changes to the table.
std::vector<prefix_mode_entry> prefix_mode_entries(const std::string& prefix) {
  std::vector<prefix_mode_entry> found;
  for (const prefix_mode_entry& e : table())
    if (e.prefix == prefix) found.push_back(e);
  return found;
}

// The reference is to the stored name itself, so a holder sees the result of a later
// SetThisAgentName. It is empty until the first one.
const std::string& this_agent_name() { return g_agent_name; }

// ([SetPrefixMode qnsys= qndocs= lock=] prefix key value text ...)
QN_NATIVE(qn_SetPrefixMode) {
  // Every argument is checked before anything is stored, so a bad text at the end leaves the table
  // untouched.
  for (qn_sexp* cell = rest_after(form, 0); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    if (is_error(car(cell))) return car(cell);
    if (get_type(car(cell)) != SEXP_STRING) return type_error(form, "SetPrefixMode");
  }
  int mode = mode_word(car(form));
  std::string prefix = bytes_of(item(form, 1)), key = bytes_of(item(form, 2)), value = bytes_of(item(form, 3));
  // Each text from the fourth argument on makes its own entry with the shared key, value and mode.
  // With only three arguments nothing is stored, and the prefix is still answered.
  for (qn_sexp* cell = rest_after(form, 3); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
    insert_getfile(prefix_mode_entry{prefix, key, value, mode, bytes_of(car(cell))});
  return item(form, 1);
}

// (GetPrefixMode prefix): ((prefix key value mode (text)) ...), oldest first.
QN_NATIVE(qn_GetPrefixMode) {
  qn_sexp* prefix = item(form, 1);
  if (is_error(prefix)) return prefix;
  if (get_type(prefix) != SEXP_STRING) return type_error(form, "GetPrefixMode");
  GcScope scope("GetPrefixMode");
  std::vector<qn_sexp*> items;
  for (const prefix_mode_entry& e : prefix_mode_entries(bytes_of(prefix)))
    items.push_back(List(n_get_string(e.prefix.c_str()), n_get_string(e.key.c_str()), n_get_string(e.value.c_str()),
                         get_integer(e.mode, nullptr), list(n_get_string(e.text.c_str())), kListEnd));
  // A prefix with no entries answers nil.
  return scope.keep(items.empty() ? nullptr : list_of(items.data(), static_cast<int>(items.size())));
}

QN_NATIVE(qn_SetThisAgentName) {
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING) return type_error(form, "SetThisAgentName");
  g_agent_name = bytes_of(name);
  return name;
}

void init_SetPrefixMode(qnisp_env* env) { register_native(env, "SetPrefixMode", &qn_SetPrefixMode, 1, nullptr, 4, 255); }
void init_GetPrefixMode(qnisp_env* env) { register_native(env, "GetPrefixMode", &qn_GetPrefixMode, 1, nullptr, 2, 2); }
void init_SetThisAgentName(qnisp_env* env) {
  register_native(env, "SetThisAgentName", &qn_SetThisAgentName, 1, nullptr, 2, 2);
}
