// SetResultFormat: how the calling interpreter prints the results it
// sends back (list, XML or HTML form; indented or not).
#include "builtins/print/interp_link.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "lang/printer/print.h"

namespace {

// The word of a task without an interpreter (a script run on its own).
std::uint32_t g_own_flags = 0;

std::uint32_t* result_flags() {
  const print_interp_link* link = get_print_interp_link();
  std::uint32_t* flags = link != nullptr && link->result_flags != nullptr ? link->result_flags() : nullptr;
  return flags != nullptr ? flags : &g_own_flags;
}

}  // namespace

// ([SetResultFormat indent=on|off mode=lisp|xml|html]): other values
// change nothing. The state after the change, as a list of strings.
QN_NATIVE(qn_SetResultFormat) {
  std::uint32_t* flags = result_flags();
  const l_char* indent = get_sf_attribute(attributes, LIT("indent"));
  if (text_is(indent, "on")) *flags |= kPrintIndent;
  if (text_is(indent, "off")) *flags &= ~static_cast<std::uint32_t>(kPrintIndent);
  const l_char* mode = get_sf_attribute(attributes, LIT("mode"));
  int form_bits = text_is(mode, "lisp") ? 0 : text_is(mode, "xml") ? 1 : text_is(mode, "html") ? 2 : -1;
  if (form_bits >= 0) *flags = (*flags & ~3u) | static_cast<std::uint32_t>(form_bits);
  static const char* const kModeNames[] = {"mode:LISP", "mode:XML", "mode:HTML"};
  qn_sexp* indent_text = str_value((*flags & kPrintIndent) != 0 ? "indent:on" : "indent:off");
  std::uint32_t bits = *flags & 3u;
  if (bits == 3) return List(indent_text, kListEnd);
  return List(str_value(kModeNames[bits]), indent_text, kListEnd);
}

void init_SetResultFormat(qnisp_env* env) {
  register_native(env, "SetResultFormat", &qn_SetResultFormat, 1, nullptr, 1, 1);
}
