// Load: (Load name) with the head attributes option or format.mode (raw,
// qn, exec, text, html, text.escape), format.text, encoding and terminate.
#include "builtins/load/load_file.h"
#include "builtins/load/registrars.h"

namespace {

// The format of an option value; false for one not in the table.
bool format_of(const l_char* value, load_format* format) {
  static const struct {
    const char* name;
    load_format format;
  } kFormats[] = {{"raw", load_format::raw},   {"qn", load_format::qn},     {"exec", load_format::exec},
                  {"text", load_format::text}, {"html", load_format::html}, {"text.escape", load_format::text_escape}};
  for (const auto& each : kFormats) {
    if (text_is(value, each.name)) {
      *format = each.format;
      return true;
    }
  }
  return false;
}

}  // namespace

QN_NATIVE(qn_Load) {
  load_format format = load_format::qn;
  const l_char* encoding = nullptr;
  const l_char* terminator = nullptr;
  std::uint32_t reader_flags = 0;
  // Fields apply in list order, so a later one overrides an earlier: option=raw followed by
  // format.mode=text loads as text.
  for (const qn_sym_field* field = attributes; field != nullptr; field = field->next) {
    // A field without a value changes nothing, leaving the default or an earlier setting in force.
    if (field->value == nullptr) continue;
    if (text_is(field->name, "option") || text_is(field->name, "format.mode")) {
      if (!format_of(field->value, &format))
        return error_at(form, kErrInvalidParameter, "load", List(str_value("invalid parameter"), kListEnd));
    } else if (text_is(field->name, "format.text")) {
      // Any value other than "on" clears the bit, so a later format.text can undo an earlier one.
      reader_flags = text_is(field->value, "on") ? reader_flags | kLoadTextMode : reader_flags & ~kLoadTextMode;
    } else if (text_is(field->name, "encoding")) {
      encoding = field->value;
    } else if (text_is(field->name, "terminate")) {
      terminator = field->value;
    }
  }
  qn_sexp* name = item(form, 1);
  // An argument that is already an error goes back unchanged; the type check below would otherwise
  // hide its code behind a type mismatch.
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "load", List(str_value("type missmatch"), kListEnd));
  return load_file(env, form, format, as_string(name)->text, encoding, terminator, reader_flags, nullptr, 0);
}

void init_Load(qnisp_env* env) {
  // The finaliser goes in before Load is bound, so no load made through it can exist without one
  // to close its file.
  init_load_finaliser();
  register_native(env, "Load", &qn_Load, 1, nullptr, 2, 2);
}
