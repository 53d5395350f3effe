// The one native handler behind every handler a program binds: it builds
// the event form, evaluates it and writes the result to standard output.
#include "toolkit/bindings/vobj_env.h"

#include "host/stream.h"
#include "builtins/registry/support.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/system/panic.h"

#include <cstdio>

void vobj_callback_glue(VObject* object, void* data, void* argument) {
  vobj_callback_glue_in(vobj_env, object, data, argument);
}

void vobj_callback_glue_in(qnisp_env* env, VObject* object, void* data, void* argument) {
  if (data == nullptr) er_panic("vobj_callback_glue");
  GcScope scope("vobj_callback_glue");
  // A missing object is passed to the handler as id 0.
  std::uint32_t id = object != nullptr ? vobj_id_of(object) : 0;
  qn_sexp* id_value = get_integer(id, nullptr);
  qn_sexp* form = nullptr;
  // A plain name is the l-string itself, so data whose first word is 0 is read as a record; an
  // empty name must never be bound.
  if (*static_cast<std::uint32_t*>(data) != 0) {
    form = List(get_symbol(static_cast<const l_char*>(data)), id_value, kListEnd);
  } else {
    auto* record = static_cast<VSysArgTranslator*>(data);
    // Without a translator the argument is nil, so a record's handler still gets both ID and ARG.
    qn_sexp* arg = record->translator != nullptr ? record->translator(object, argument) : nullptr;
    form = List(get_symbol(record->name), id_value, arg, kListEnd);
    if (record->env != nullptr) env = record->env;
  }
  qn_sexp* result = eval(env, form);
  // Text already buffered by stdio goes out first, ahead of the line written through the task's
  // stream.
  std::fflush(stdout);
  stream* out = s_task_stdout();
  // The glue returns nothing, so an error value ends here as printed text.
  s_printf(out, is_error(result) ? "vobj_callback_glue ERROR : " : "vobj_callback_glue : ");
  print_sexp(out, result, 0);
  s_printf(out, "\n");
  s_flush(out);
}
