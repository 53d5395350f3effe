/*
 * Turns the parsed form of a log condition into a log_condition. parse_log_condition walks the
 * elements after the head and hands each list either to parse_log_action, when it begins with the
 * symbol Action, or to parse_log_test. A null result means success, anything else is the error to
 * report. The first error ends the walk, and out then keeps what was stored before it, so it must
 * not be taken for a complete condition.
 */
#include "host/log/log_condition_parse.h"

#include "host/log/log_system.h"

#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace {

std::string utf8(const l_char* text) {
  const char* bytes = n_string(&utf8_cm, text);
  return bytes == nullptr ? std::string() : std::string(bytes);
}

qn_sexp* condition_error(qn_sexp* where, const char* text, qn_sexp* offending) {
  return error_at(where, kErrLogCondition, "SetLogCondition", List(n_get_string(text), offending, kListEnd));
}

qn_sexp* element_error(qn_sexp* where, qn_sexp* offending) {
  return condition_error(where, "log condition element parameter", offending);
}

// An element of a test, as one letter of the test's shape: F a field name,
// V a value, and the words themselves.
char shape_letter(qn_sexp* e, int* field) {
  switch (get_type(e)) {
    case SEXP_STRING:
    case SEXP_INTEGER:
      return 'V';
    case SEXP_SYMBOL: {
      std::string name = utf8(as_symbol(e)->name);
      if (name == "=") return '=';
      if (name == "*") return '*';
      if (name == "<") return '<';
      if (name == "<=") return 'l';
      *field = log_field_of(name);
      // An unknown name overwrites field with -1, but its '?' fits no accepted shape, so that -1
      // never becomes an index.
      return *field >= 0 ? 'F' : '?';
    }
    default:
      return '?';
  }
}

// A value for the field; false when a number field is given a text.
bool set_side(qn_sexp* v, int field, std::int32_t* number, std::optional<std::string>* text) {
  if (log_field_is_number(field)) {
    if (get_type(v) != SEXP_INTEGER) return false;
    *number = static_cast<std::int32_t>(as_integer(v)->value);
    return true;
  }
  // Text fields take integers too, in decimal: 42 is stored as "42".
  if (get_type(v) == SEXP_STRING)
    *text = utf8(as_string(v)->text);
  else
    *text = std::to_string(as_integer(v)->value);
  return true;
}

std::string attribute(qn_sexp* symbol, const char* name, bool* present) {
  const l_char* value = get_symbol_field(symbol, to_l_string(std_cm, name));
  *present = value != nullptr;
  return value == nullptr ? std::string() : utf8(value);
}

bool dotted_address(const std::string& text, std::uint32_t* out) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  *out = address.s_addr;
  return true;
}

bool decimal(const std::string& text, std::int32_t* out) {
  // strtol would read an empty text as 0 with end on the terminator, so it is refused here.
  if (text.empty()) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Trailing characters are refused, so "10k" fails, as does a value outside 0 to 2147483647.
  if (*end != 0 || value < 0 || value > 0x7fffffff) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

// Accepts a relative path, or a path behind the literal prefix \{preference}. "logs/a.txt" passes
// as it is, while "/logs/a.txt" passes only behind the prefix.
bool log_save_path_allowed(const std::string& path) {
  const std::string pref = "\\{preference}";
  std::string rest = path;
  if (rest.compare(0, pref.size(), pref) == 0)
    rest = rest.substr(pref.size());
  else if (!rest.empty() && rest[0] == '/')
    return false;
  // Also catches the prefix alone and a save action without a path attribute.
  if (rest.empty()) return false;
  // No ".." component anywhere.
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rest.find('/', start);
    std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Only a whole component counts: "a/../b" is refused, "a..b" passes.
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

qn_sexp* parse_log_test(qn_sexp* test, log_condition* into) {
  qn_sexp* elements[6];
  int n = 0;
  for (qn_sexp* cell = test; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    // Six slots are enough, since the longest accepted form has five elements; a seventh element
    // ends here.
    if (n == 6) return element_error(test, test);
    elements[n++] = as_pair(cell)->car;
  }
  // An error value at the head is passed on unchanged, so its own cause is reported rather than a
  // shape error.
  if (n > 0 && get_type(elements[0]) == SEXP_ERROR) return elements[0];
  std::string shape;
  int field = -1;
  // Letter i of shape stands for elements[i], so positions in the patterns below are also the
  // indexes of the operands. A field, <= and 5 give "FlV".
  for (int i = 0; i < n; ++i) shape += shape_letter(elements[i], &field);
  int fields = 0;
  for (char c : shape) fields += c == 'F';
  if (fields != 1) return element_error(test, test);

  // Built aside and stored only once every part has been accepted, so a refused test leaves into
  // unchanged.
  log_field_test t;
  qn_sexp* low = nullptr;
  qn_sexp* high = nullptr;
  if (shape == "F=V") {
    t.kind = log_test_kind::equal, low = elements[2];
  } else if (shape == "V=F") {
    t.kind = log_test_kind::equal, low = elements[0];
  } else if (shape == "F=V*") {
    t.kind = log_test_kind::begins, low = elements[2];
  } else if (shape == "V*=F") {
    t.kind = log_test_kind::begins, low = elements[0];
  } else if (shape == "*V=F") {
    t.kind = log_test_kind::ends, low = elements[1];
  } else if (shape == "F<V" || shape == "FlV") {
    // A value to the right of the field is the upper side: field < 5 sets high to 5, strict.
    t.kind = log_test_kind::range, high = elements[2], t.high_strict = shape[1] == '<';
  } else if (shape == "V<F" || shape == "VlF") {
    t.kind = log_test_kind::range, low = elements[0], t.low_strict = shape[1] == '<';
  } else if (shape.size() == 5 && shape[0] == 'V' && shape[2] == 'F' && shape[4] == 'V' &&
             (shape[1] == '<' || shape[1] == 'l') && (shape[3] == '<' || shape[3] == 'l')) {
    // 1 <= field < 5 has the shape "VlF<V": low is 1 and not strict, high is 5 and strict, so a
    // number field passes from 1 to 4.
    t.kind = log_test_kind::range, low = elements[0], high = elements[4];
    t.low_strict = shape[1] == '<', t.high_strict = shape[3] == '<';
  } else {
    return element_error(test, test);
  }
  if (t.kind == log_test_kind::range) {
    t.has_low = low != nullptr, t.has_high = high != nullptr;
    if (high != nullptr && !set_side(high, field, &t.high, &t.high_text)) return element_error(test, high);
  }
  if (low != nullptr && !set_side(low, field, &t.low, &t.low_text)) return element_error(test, low);
  into->tests[field] = t;  // a second test of a field replaces the first
  return nullptr;
}

qn_sexp* parse_log_action(qn_sexp* head, qn_sexp* item, log_action* out) {
  bool present = false;
  std::string type = attribute(head, "type", &present);
  if (!present) return condition_error(item, "log condition action attribute (type is required)", item);
  if (type == "save")
    out->type = kActionSave;
  else if (type == "console")
    out->type = kActionConsole;
  else if (type == "relay" && log_relay_available())
    out->type = kActionRelay;
  else if (type == "relay")
    // Without sessions a relay could only be dropped: refused instead.
    return condition_error(item, "log condition action attribute (type relay is not available)", item);
  else if (type == "wait")
    out->type = kActionWait;
  else
    return condition_error(item, "log condition action attribute (type)", item);
  // The path is stored for every type but checked only for save.
  out->path = attribute(head, "path", &present);
  if (out->type == kActionSave && !log_save_path_allowed(out->path))
    return condition_error(item, "log condition action attribute (path)", item);
  std::string option = attribute(head, "option", &present);
  if (present) {
    bool failed = false;
    out->options = log_option_flags(option, &failed);
    if (failed) return condition_error(item, "log condition action attribute (option)", item);
  } else {
    // Without an option attribute a save gets all the field bits (0x7f, without the unlock bit)
    // and the other types get none.
    out->options = out->type == kActionSave ? static_cast<std::uint32_t>(kLogOptAll) : 0u;
  }
  // An absent ip, mask, divide or size keeps the zero default of log_action; a present one must
  // parse.
  std::string text = attribute(head, "ip", &present);
  if (present && !dotted_address(text, &out->ip))
    return condition_error(item, "log condition action attribute (ip)", item);
  text = attribute(head, "mask", &present);
  if (present && !dotted_address(text, &out->mask))
    return condition_error(item, "log condition action attribute (mask)", item);
  text = attribute(head, "divide", &present);
  if (present && !decimal(text, &out->divide))
    return condition_error(item, "log condition action attribute (divide)", item);
  text = attribute(head, "size", &present);
  if (present && !decimal(text, &out->size))
    return condition_error(item, "log condition action attribute (size)", item);
  // With a rotation size, divide is at least 1: size 1000 and no divide attribute give divide 1.
  if (out->size != 0 && out->divide < 1) out->divide = 1;
  return nullptr;
}

qn_sexp* parse_log_condition(qn_sexp* item, log_condition* out) {
  for (qn_sexp* cell = cdr(item); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* e = as_pair(cell)->car;
    if (get_type(e) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(e)->car;
    // The match is exact, so a list headed by "action" is parsed as a test.
    if (raw_type(head) == SEXP_SYMBOL && utf8(as_symbol(head)->name) == "Action") {
      log_action action;
      if (qn_sexp* error = parse_log_action(head, e, &action)) return error;
      // Each action goes first, so they run in the reverse order of writing.
      out->actions.insert(out->actions.begin(), action);
      continue;
    }
    if (qn_sexp* error = parse_log_test(e, out)) return error;
  }
  return nullptr;
}
