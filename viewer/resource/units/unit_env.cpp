// Unit environments of base-unit resources: built once per base-unit URL
// from the resource's data script and registered under that URL.
#include "viewer/resource/units/unit.h"

#include "builtins/session/session_switch.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/report.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/meta/reply_url.h"
#include "viewer/resource/sandbox/data_env.h"

#include <vector>

namespace {

// UnitSystem for a server's script: the same, except that the script's
// units are never registered under a name (the name attribute is dropped).
// Named unit environments are shared by the whole program; a server that
// could name one could replace the units of another server's base-unit
// URL, or drop the only reference to units other entries still use.
qn_sexp* unnamed_unit_system(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                             std::intptr_t) {
  std::size_t count = 0;
  for (const qn_sym_field* f = attributes; f != nullptr; f = f->next) ++count;
  // Reserved up front: the chain points into the vector.
  std::vector<qn_sym_field> copies;
  copies.reserve(count);
  qn_sym_field* kept = nullptr;
  qn_sym_field** tail = &kept;
  for (const qn_sym_field* f = attributes; f != nullptr; f = f->next) {
    if (f->name != nullptr && l_strcmp(f->name, to_l_string(std_cm, "name")) == 0) continue;
    copies.push_back({nullptr, f->name, f->value});
    *tail = &copies.back();
    tail = &copies.back().next;
  }
  return qn_UnitSystem(env, form, bound, kept, 0);
}

// Evaluates the script's forms in one data environment (a server's forms
// never reach files, processes, sessions or the top environments). The
// environment starts on the built-in units, so a script may extend them;
// the units it defined, or null when it defined none.
uenv* run_unit_script(qn_sexp* script) {
  qnisp_env* env = data_env_for(nullptr);
  uenv* builtin = get_uenv(Env0);
  set_uenv(env, builtin);
  set_env(env, to_l_string(std_cm, "UnitSystem"), get_func_prim(&unnamed_unit_system, 0, nullptr, 1, kFormLengthUnlimited));
  EvalBudget budget;  // a served script may loop
  for (qn_sexp* cell = script; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) eval(env, car(cell));
  qnisp_env_table* own = first_table(env);
  uenv* defined = own != nullptr ? own->unit_env : nullptr;
  return defined != builtin ? defined : nullptr;
}

}  // namespace

void setup_uenv(c_unit* unit, int session) {
  unit->unit_env = nullptr;
  if (unit->base_url == nullptr) return;
  if (l_strcmp(unit->base_url, to_l_string(std_cm, "base")) == 0) {
    unit->unit_env = get_uenv(Env0);
    return;
  }
  if (uenv* known = search_uenv_name(unit->base_url)) {
    unit->unit_env = known;
    return;
  }
  // The base-unit URL came from the coordinate server's meta.
  if (!follow_reply_url(unit->url, unit->base_url)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "setup_uenv: %ls is on loopback and %ls is not; not followed\n",
               reinterpret_cast<const wchar_t*>(unit->base_url), reinterpret_cast<const wchar_t*>(unit->url));
    return;
  }
  GcScope scope("setup_uenv");
  int own_session = -1;
  if (session == -1) session = own_session = open_session(1);
  qn_sexp* script = load_meta(session, "data", unit->base_url);
  if (own_session != -1) close_session(own_session);
  if (get_type(script) != SEXP_PAIR) return;
  uenv* defined = run_unit_script(script);
  if (defined == nullptr) return;
  set_uenv_name(defined, unit->base_url);
  unit->unit_env = defined;
}
