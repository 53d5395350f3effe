// The option builtins of OpenInterpreter. Each finds the record being
// built through "__qni", checks its argument's type and stores it.
#include "builtins/interp/options.h"

#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/net/access.h"
#include "lang/units/units.h"

#include <cmath>
#include <string>

namespace {

// Encodes the text as UTF-8 for the record's std::string fields. A null text gives an empty
// string. The branches follow the size of the character: below 0x80 one byte, below 0x800 two,
// below 0x10000 three, else four. For example 0x3042 becomes E3 81 82.
std::string narrow(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    l_char c = *text;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The record being built, or the error of looking "__qni" up (or a type
// error when it holds something else).
qn_interpreter* record_of(qnisp_env* env, qn_sexp* form, const char* name, qn_sexp** error) {
  // The lookup goes through the environment the option form is evaluated in, so an option used
  // outside OpenInterpreter ends in the lookup's error.
  qn_sexp* value = eval(env, n_get_symbol("__qni"));
  if (is_error(value)) {
    *error = value;
    return nullptr;
  }
  if (get_type(value) != SEXP_POINTER) {
    *error = error_at(form, kErrTypeMismatch, name, nullptr);
    return nullptr;
  }
  *error = nullptr;
  // The type check above proves a pointer, not what it points to. The cast relies on "__qni" being
  // bound to a qn_interpreter, as OpenInterpreter binds it.
  return static_cast<qn_interpreter*>(as_pointer(value)->target);
}

qn_sexp* type_error(qn_sexp* form, const char* name) { return error_at(form, kErrTypeMismatch, name, nullptr); }

// Shared shape of the options with one integer argument.
template <typename Store>
qn_sexp* integer_option(qnisp_env* env, qn_sexp* form, const char* name, Store store) {
  qn_sexp* error = nullptr;
  qn_interpreter* qni = record_of(env, form, name, &error);
  if (qni == nullptr) return error;
  // The record is looked up before the argument is checked, so where both are wrong the record's
  // error is the one reported.
  qn_sexp* argument = item(form, 1);
  if (get_type(argument) != SEXP_INTEGER) return type_error(form, name);
  store(qni, as_integer(argument)->value);
  return nullptr;
}

// Shared shape of the options with one text argument. Unlike the integer form, store returns a
// value here, so an option can refuse a word it doesn't know and have that error returned as the
// result.
template <typename Store>
qn_sexp* text_option(qnisp_env* env, qn_sexp* form, const char* name, Store store) {
  qn_sexp* error = nullptr;
  qn_interpreter* qni = record_of(env, form, name, &error);
  if (qni == nullptr) return error;
  qn_sexp* argument = item(form, 1);
  if (get_type(argument) != SEXP_STRING) return type_error(form, name);
  return store(qni, as_string(argument)->text);
}

// A time with a unit in seconds, truncated; false for another type or a
// unit that is no time.
bool seconds_of(qnisp_env* env, qn_sexp* value, std::int32_t* out) {
  double amount = 0;
  const l_char* unit = nullptr;
  if (get_type(value) == SEXP_INTEGER) {
    amount = static_cast<double>(as_integer(value)->value);
    unit = as_integer(value)->unit;
  } else if (get_type(value) == SEXP_FLOATING) {
    amount = as_floating(value)->value;
    unit = as_floating(value)->unit;
  } else {
    return false;
  }
  // A number without a unit already counts as seconds. With one it is converted, so 2 minutes
  // gives 120, and a unit that can't be turned into seconds sets status.
  if (unit != nullptr && unit[0] != 0) {
    int status = 0;
    amount = conv_unit(&status, get_uenv(env), amount, unit, LIT("sec"));
    if (status != 0) return false;
  }
  // Must come before the cast, since converting a double outside the int32 range is undefined. NaN
  // would slip through both comparisons, hence isfinite. The lower limit lets -1 pass, and a value
  // between -1 and 0 is cut to 0.
  if (!std::isfinite(amount) || amount > 2147483647.0 || amount < -1.0) return false;
  *out = static_cast<std::int32_t>(amount);
  return true;
}

template <typename Store>
qn_sexp* time_option(qnisp_env* env, qn_sexp* form, const char* name, Store store) {
  qn_sexp* error = nullptr;
  qn_interpreter* qni = record_of(env, form, name, &error);
  if (qni == nullptr) return error;
  std::int32_t seconds = 0;
  if (!seconds_of(env, item(form, 1), &seconds)) return type_error(form, name);
  store(qni, seconds);
  return nullptr;
}

qn_sexp* address_argument(qn_sexp* value, std::uint32_t* out) {
  if (get_type(value) == SEXP_INTEGER) {
    *out = static_cast<std::uint32_t>(as_integer(value)->value);
    return nullptr;
  }
  if (get_type(value) == SEXP_STRING && parse_dotted_ipv4(as_string(value)->text, out)) return nullptr;
  return value;
}

QN_NATIVE(opt_Port) {
  return integer_option(env, form, "Port", [](qn_interpreter* q, std::int64_t v) { q->port = static_cast<std::int32_t>(v); });
}
QN_NATIVE(opt_IP) {
  qn_sexp* error = nullptr;
  qn_interpreter* qni = record_of(env, form, "IP", &error);
  if (qni == nullptr) return error;
  std::uint32_t address = 0;
  if (address_argument(item(form, 1), &address) != nullptr) return type_error(form, "IP");
  qni->ip = address;
  return nullptr;
}
QN_NATIVE(opt_HostName) {
  return text_option(env, form, "HostName", [](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    // The record owns a UTF-8 copy, so it doesn't depend on the script's string value staying
    // alive.
    q->host_name = narrow(t);
    return nullptr;
  });
}
QN_NATIVE(opt_MaxConnection) {
  return integer_option(env, form, "MaxConnection",
                        [](qn_interpreter* q, std::int64_t v) { q->max_connections = static_cast<std::int32_t>(v); });
}
QN_NATIVE(opt_InputFileName) {
  return text_option(env, form, "InputFileName", [](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    q->input_file = narrow(t);
    // The flag tells a name that was given, even an empty one, from a name that was not. The
    // output and error names work the same way.
    q->has_input_file = true;
    return nullptr;
  });
}
QN_NATIVE(opt_OutputFileName) {
  return text_option(env, form, "OutputFileName", [](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    q->output_file = narrow(t);
    q->has_output_file = true;
    return nullptr;
  });
}
QN_NATIVE(opt_ErrorFileName) {
  return text_option(env, form, "ErrorFileName", [](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    q->error_file = narrow(t);
    q->has_error_file = true;
    return nullptr;
  });
}
// Time-outs are kept in seconds; the tick counts them in seconds.
QN_NATIVE(opt_ConnectionTimeout) {
  return time_option(env, form, "ConnectionTimeout", [](qn_interpreter* q, std::int32_t s) { q->connection_timeout = s; });
}
QN_NATIVE(opt_SilentTimeout) {
  return time_option(env, form, "SilentTimeout", [](qn_interpreter* q, std::int32_t s) { q->silent_timeout = s; });
}
QN_NATIVE(opt_Environment) {
  // The argument is fetched here as well so that the lambda can put the offending value into its
  // error.
  qn_sexp* argument = item(form, 1);
  return text_option(env, form, "Environment", [argument, form](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    if (text_is(t, "thisone")) {
      q->new_environment = 0;
    } else if (text_is(t, "new")) {
      q->new_environment = 1;
    } else {
      return error_at(form, kErrInvalidParameter, "Environment", argument);
    }
    return nullptr;
  });
}
QN_NATIVE(opt_InpDescripter) {
  return integer_option(env, form, "InpDescripter", [](qn_interpreter* q, std::int64_t v) { q->input_fd = static_cast<std::int32_t>(v); });
}
QN_NATIVE(opt_OutDescripter) {
  return integer_option(env, form, "OutDescripter", [](qn_interpreter* q, std::int64_t v) { q->output_fd = static_cast<std::int32_t>(v); });
}
QN_NATIVE(opt_ErrDescripter) {
  return integer_option(env, form, "ErrDescripter", [](qn_interpreter* q, std::int64_t v) { q->error_fd = static_cast<std::int32_t>(v); });
}
QN_NATIVE(opt_Type) {
  return text_option(env, form, "Type", [form](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    int kind = kind_by_name(t);
    // Accepts the words OpenInterpreter takes as its first argument, except the descriptor kind.
    if (kind < 0 || kind == kKindDescriptor)
      return error_at(form, kErrInvalidParameter, "Type in OpenInterpreter", n_get_string("invalid Type"));
    // Stored apart from the record's kind, which stays as OpenInterpreter set it from its first
    // argument.
    q->type_setting = kind;
    return nullptr;
  });
}
QN_NATIVE(opt_Result) {
  return integer_option(env, form, "Result", [](qn_interpreter* q, std::int64_t v) { q->result_wrapping = static_cast<std::uint8_t>(v); });
}
QN_NATIVE(opt_FormatMode) {
  qn_sexp* argument = item(form, 1);
  return text_option(env, form, "FormatMode", [form, argument](qn_interpreter* q, const l_char* t) -> qn_sexp* {
    int mode = text_is(t, "lisp") ? 0 : text_is(t, "xml") ? 1 : text_is(t, "html") ? 2 : -1;
    if (mode < 0)
      return error_at(form, kErrInvalidParameter, "FormatMode",
                      List(n_get_string("invalid format mode"), argument, kListEnd));
    // The format sits in the two lowest bits, and the other flags must survive: flags of 0x81 with
    // "html" become 0x82. So FormatMode and FormatIndent can be given in either order.
    q->print_flags = (q->print_flags & ~3u) | static_cast<std::uint32_t>(mode);
    return nullptr;
  });
}
QN_NATIVE(opt_FormatIndent) {
  return integer_option(env, form, "FormatIndent", [](qn_interpreter* q, std::int64_t v) {
    // A nonzero value sets the bit 0x80. Zero leaves the flags as they are.
    if (v != 0) q->print_flags |= 0x80;
  });
}

// The record being built for Permission, Allow and Deny: "__qni" holding
// anything but the record is named in the detail.
qn_interpreter* rule_record_of(qnisp_env* env, qn_sexp* form, const char* name, qn_sexp** error) {
  qn_interpreter* qni = record_of(env, form, name, error);
  // Only a type mismatch without a detail, the shape record_of makes itself, is reworded. Other
  // errors, such as a failed lookup, pass through unchanged.
  if (qni == nullptr && *error != nullptr && has_code(*error, kErrTypeMismatch) && as_error(*error)->detail == nullptr)
    *error = error_msg_at(form, kErrTypeMismatch, name, "__qni type missmatch");
  return qni;
}

// (Permission names rule...): a new permission group, then its rules.
QN_NATIVE(opt_Permission) {
  // Permission is registered without argument evaluation, so it evaluates the names itself. The
  // rules have to wait until their group exists.
  qn_sexp* names = eval_kept(env, item(form, 1));
  if (is_error(names)) return names;
  if (get_type(names) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "Permission", str_value("type missmatch"));
  // The whole list is checked before the group is made, so a wrong name adds nothing to the
  // record. The walk must end in nil: a list whose tail is some other value is refused.
  for (qn_sexp* cell = names; get_type(cell) != SEXP_NULL; cell = cdr(cell)) {
    if (is_error(cell)) return cell;
    if (get_type(cell) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "Permission", str_value("type missmatch"));
    qn_sexp* name = as_pair(cell)->car;
    if (is_error(name)) return name;
    if (get_type(name) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Permission", str_value("type missmatch"));
  }
  qn_sexp* error = nullptr;
  qn_interpreter* qni = rule_record_of(env, form, "Permission", &error);
  if (qni == nullptr) return error;
  // From here on the rules find their group as the record's permission_tail.
  new_permission_list(qni, names);
  // Allow and Deny come from the environment bound to Permission, while "__qni" is still found
  // through env.
  qnisp_env* rules = new_env_pair(bound, env);
  for (qn_sexp* cell = rest_after(form, 1); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* result = eval(rules, as_pair(cell)->car);
    // A failing rule stops the rest, and the group stays in the record with the rules added so
    // far. The error then makes OpenInterpreter free the whole record.
    if (is_error(result)) return result;
  }
  return nullptr;
}

// Allow and Deny share their errors' function name.
constexpr const char* kRuleFunction = "allow/deny";

qn_sexp* rule_type_error(qn_sexp* form) { return error_msg_at(form, kErrTypeMismatch, kRuleFunction, "type missmatch"); }

// Common body of Allow and Deny, which differ only in the permission value stored with the rule.
// The first argument names the sort of rule and decides which further arguments are read: "ip"
// takes an address and a mask, "domain" a suffix, "all" nothing more.
qn_sexp* access_rule(qnisp_env* env, qn_sexp* form, std::int32_t permission) {
  qn_sexp* error = nullptr;
  qn_interpreter* qni = rule_record_of(env, form, kRuleFunction, &error);
  if (qni == nullptr) return error;
  // Rules go to the newest group, the one the enclosing Permission form has just made. Without a
  // group there is nowhere to put them, which is an error.
  permission_group* group = qni->permission_tail;
  if (group == nullptr) return error_msg_at(form, kErrInvalidParameter, kRuleFunction, "no permission group");
  qn_sexp* what = item(form, 1);
  if (get_type(what) != SEXP_STRING) return rule_type_error(form);
  // A working copy of the group's list ends. Insertion may move either one, so both are written
  // back below.
  access_list list{group->head, group->tail};
  const l_char* kind = as_string(what)->text;
  if (text_is(kind, "ip")) {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    if (argument_count(form) < 3 || address_argument(item(form, 2), &address) != nullptr ||
        address_argument(item(form, 3), &mask) != nullptr)
      return rule_type_error(form);
    // An address of 0 would admit every peer under the look of one host:
    // refused, so that admitting everyone is always written as "all".
    if (address == 0) return error_msg_at(form, kErrInvalidParameter, kRuleFunction, "address 0 names no host");
    insert_access_list(&list, address, mask, nullptr, permission);
  } else if (text_is(kind, "domain")) {
    qn_sexp* suffix = item(form, 2);
    // An empty suffix is refused as a type error, like a value that is no string.
    if (get_type(suffix) != SEXP_STRING || as_string(suffix)->text[0] == 0) return rule_type_error(form);
    // Address and mask are 0 because the rule goes by name. The narrowed suffix is a temporary
    // that ends with this statement.
    insert_access_list(&list, 0, 0, narrow(as_string(suffix)->text).c_str(), permission);
  } else if (text_is(kind, "all")) {
    // Address 0, mask 0 and no name together are the form of the rule for everyone, which is why
    // "ip" may not produce address 0.
    insert_access_list(&list, 0, 0, nullptr, permission);
  } else {
    return error_at(form, kErrInvalidParameter, kRuleFunction, List(str_value("invalid type"), what, kListEnd));
  }
  // Without this step a rule put into an empty group would be lost, because the group would keep
  // its old null ends.
  group->head = list.head;
  group->tail = list.tail;
  return nullptr;
}

// The permission value is 1 for allow and 0 for deny.
QN_NATIVE(opt_Allow) { return access_rule(env, form, 1); }
QN_NATIVE(opt_Deny) { return access_rule(env, form, 0); }

struct option_row {
  const char* name;
  qn_native_func native;
};
// These are the names scripts call. They are separate from the names passed to the error
// functions: errors of InputDescripter, for example, say InpDescripter. Permission is not in the
// table because it needs its own bound environment and form length.
constexpr option_row kOptions[] = {
    {"Port", &opt_Port},
    {"IP", &opt_IP},
    {"HostName", &opt_HostName},
    {"MaxConnection", &opt_MaxConnection},
    {"InputFileName", &opt_InputFileName},
    {"OutputFileName", &opt_OutputFileName},
    {"ErrorFileName", &opt_ErrorFileName},
    {"ConnectionTimeout", &opt_ConnectionTimeout},
    {"SilentTimeout", &opt_SilentTimeout},
    {"Environment", &opt_Environment},
    {"InputDescripter", &opt_InpDescripter},
    {"OutputDescripter", &opt_OutDescripter},
    {"ErrorDescripter", &opt_ErrDescripter},
    {"Type", &opt_Type},
    {"Result", &opt_Result},
    {"FormatMode", &opt_FormatMode},
    {"FormatIndent", &opt_FormatIndent},
};

}  // namespace

bool parse_dotted_ipv4(const l_char* text, std::uint32_t* out) {
  std::uint32_t address = 0;
  int parts = 0;
  const l_char* c = text;
  while (parts < 4) {
    // A part needs at least one digit, which refuses an empty text, "1..2.3" and a trailing dot.
    if (*c < '0' || *c > '9') return false;
    std::uint32_t part = 0;
    int digits = 0;
    // Four digits at most keep the part at 9999 or below, so it can't overflow before the range
    // check. A fifth digit is left unread and fails the test for a dot or the end. Leading zeros
    // are still decimal: "010" is 10.
    while (*c >= '0' && *c <= '9' && digits < 4) {
      part = part * 10 + static_cast<std::uint32_t>(*c - '0');
      ++c;
      ++digits;
    }
    if (part > 255) return false;
    address = (address << 8) | part;
    ++parts;
    // The dot is required between parts but not after the fourth, where the text has to end.
    if (parts < 4) {
      if (*c != '.') return false;
      ++c;
    }
  }
  // Refuses trailing characters, such as a fifth part or a port after the address.
  if (*c != 0) return false;
  *out = address;
  return true;
}

// Builds the environment OpenInterpreter is bound to. Allow and Deny go into a second environment
// bound to Permission, so a plain option form doesn't find them among the options.
qnisp_env* make_option_env() {
  GcScope scope("option env");
  qnisp_env* options = new_env(nullptr);
  // The options in the table take exactly one argument, already evaluated: a form length of 2 with
  // the name counted.
  for (const option_row& row : kOptions) register_native(options, row.name, row.native, 1, nullptr, 2, 2);
  qnisp_env* permission = new_env(nullptr);
  // The length from 2 to 4 covers the three sorts of rule: "all" alone, "domain" with a suffix,
  // "ip" with address and mask. access_rule checks the arguments for the sort it finds.
  register_native(permission, "Allow", &opt_Allow, 1, nullptr, 2, 4);
  register_native(permission, "Deny", &opt_Deny, 1, nullptr, 2, 4);
  // Evaluation is off, so the rule forms reach Permission unevaluated and run only after their
  // group is made.
  register_native(options, "Permission", &opt_Permission, 0, permission, 2, 255);
  // Kept by the OpenInterpreter function value that binds it.
  return scope.keep(options, &gc_qzlisp_env);
}
