/*
 * Turns a style's forms into an environment and evaluates information forms inside it. get_qn_env
 * runs the definitions once and yields the environment value that the cache keeps. format_in_style
 * later opens a child of it for each form, where setup_onmap_env binds the two URIs and a default
 * resolution, and evaluates the form there. A caller that passes a resolution pointer also gets
 * the style's resolution, converted to dot/m. style_printed renders values and errors as text for
 * log messages.
 */
#include "viewer/radar/style/style_format.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/resource/sandbox/data_env.h"

#include <cstdio>

namespace {

qn_sexp* string_of(const l_char* text) {
  static const l_char kEmpty[] = {0};
  return get_string(text != nullptr ? text : kEmpty);
}

using l_text = std::basic_string<l_char>;

l_text l_text_of(const std::string& text) { return l_text(LIT(text.c_str())); }

// The names a style's environment gets, made once: formatting runs for
// every card and label.
const l_char* name_of(const char* ascii, l_text* slot) {
  // The slot is filled on the first call only, so the pointer returned stays valid across later
  // calls.
  if (slot->empty())
    for (const char* p = ascii; *p != 0; ++p) slot->push_back(static_cast<l_char>(*p));
  return slot->c_str();
}
const l_char* entry_uri_name() {
  static l_text slot;
  return name_of("entry-uri", &slot);
}
const l_char* target_uri_name() {
  static l_text slot;
  return name_of("target-uri", &slot);
}
const l_char* resolution_name() {
  static l_text slot;
  return name_of("onmap-resolution", &slot);
}
const l_char* dot_per_m() {
  static l_text slot;
  return name_of("dot/m", &slot);
}

}  // namespace

std::string style_printed(qn_sexp* value) {
  // An error value prints as its code, function and detail on one line.
  if (get_type(value) == SEXP_ERROR) {
    const qn_error* e = as_error(value);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", e->code);
    std::string function;
    for (const l_char* p = e->function_name; p != nullptr && *p != 0; ++p) function += static_cast<char>(*p & 0x7f);
    // The detail goes through the same function, so an error nested in an error is printed in the
    // same form.
    return std::string(code) + " " + function + " " + style_printed(e->detail);
  }
  stream* out = s_open_string_write(&utf8_cm);
  if (out == nullptr) return std::string();
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  // Copied before s_close ends the stream that supplied the text.
  std::string result = text != nullptr ? text : "";
  s_close(out);
  return result;
}

qn_sexp* get_qn_env(qn_sexp* forms) {
  qnisp_env* env = data_env_for(nullptr);
  qn_sexp* value = get_env(env);
  // One budget spans the whole loop, not one for each form.
  EvalBudget budget;
  // A form that fails is logged and the rest still run, so one bad definition does not cost the
  // style its others. An empty list gives an environment with no definitions added.
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* result = eval(env, as_pair(cell)->car);
    if (get_type(result) == SEXP_ERROR) std::fprintf(stderr, "STYLE ERROR %s\n", style_printed(result).c_str());
  }
  return value;
}

void setup_onmap_env(qnisp_env* env, const l_char* entry_uri, const l_char* target_uri) {
  set_env(env, entry_uri_name(), string_of(entry_uri));
  set_env(env, target_uri_name(), string_of(target_uri));
  // The style's own onmap-resolution, when its definitions set one, is not
  // hidden by the default: that is how a style says from which view
  // resolution on its labels show.
  if (find_nearest_binding(env, resolution_name()) == nullptr)
    set_env(env, resolution_name(), get_floating(0.0, dot_per_m()));
}

void setup_onmap_env(qnisp_env* env, const std::string& entry_uri, const std::string& target_uri) {
  setup_onmap_env(env, l_text_of(entry_uri).c_str(), l_text_of(target_uri).c_str());
}

qn_sexp* format_in_style(qn_sexp* style_env, const std::string& entry_uri, const std::string& target_uri,
                         qn_sexp* form, float* resolution) {
  return format_in_style(style_env, l_text_of(entry_uri).c_str(), l_text_of(target_uri).c_str(), form, resolution);
}

qn_sexp* format_in_style(qn_sexp* style_env, const l_char* entry_uri, const l_char* target_uri, qn_sexp* form,
                         float* resolution) {
  if (resolution != nullptr) *resolution = 0.0f;
  if (get_type(style_env) != SEXP_ENV) return form;
  // A new child environment for each call, so that the URIs bound for one card do not end up in
  // the style's shared environment.
  qnisp_env* env = new_env(as_env_value(style_env)->env);
  setup_onmap_env(env, entry_uri, target_uri);
  qn_sexp* result = nullptr;
  qn_sexp* level = nullptr;
  {
    // The form and the resolution share this budget, and the block ends it before the unit
    // conversion.
    EvalBudget budget;
    result = eval(env, form);
    // Only the on-map formatting asks for the resolution.
    if (resolution != nullptr) level = eval(env, n_get_symbol("onmap-resolution"));
  }
  if (resolution != nullptr) {
    double value = 0;
    const l_char* unit = nullptr;
    bool number = true;
    if (get_type(level) == SEXP_INTEGER) {
      value = static_cast<double>(as_integer(level)->value);
      unit = as_integer(level)->unit;
    } else if (get_type(level) == SEXP_FLOATING) {
      value = as_floating(level)->value;
      unit = as_floating(level)->unit;
    } else {
      // An error or any other non-number leaves the resolution at the 0 set on entry.
      number = false;
    }
    if (number) {
      int status = 0;
      const l_char* wanted = dot_per_m();
      bool same = true;
      // Stops at the first difference or at the common end; a missing unit skips the loop and
      // counts as the same.
      for (int i = 0; unit != nullptr && (unit[i] != 0 || wanted[i] != 0) && same; ++i) same = unit[i] == wanted[i];
      // A number without a unit is taken as dot/m already, so 2.5 stays 2.5, while -1 becomes 0
      // through the check below.
      const double converted = unit != nullptr && unit[0] != 0 && !same
                                   ? conv_unit(&status, get_uenv(Env0), value, unit, wanted)
                                   : value;
      // A unit that is no density of dots counts as no resolution.
      *resolution = status == 0 && converted >= 0 ? static_cast<float>(converted) : 0.0f;
    }
  }
  return result;
}
