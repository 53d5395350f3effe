#include "tools/qn/script_run.h"

#include "builtins/load/encoding_declaration.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"

script_outcome run_script(qnisp_env* env, stream* input, const char* name, stream* out) {
  GcScope scope("run_script");
  script_outcome outcome;
  // Only the cell still to be read is held, so that the forms already
  // evaluated can be reclaimed while a long script runs.
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  {
    GcScope opening("run_script open");
    position->car = n_init_parse(input, name, name);
    // The declaration is looked for before anything is evaluated, as Load
    // does: the forms after it are then read in its encoding.
    set_encoding(position->car);
  }
  for (;;) {
    // Each form reads and makes its values in its own check point, and
    // between forms only the position is held.
    GcScope step("run_script form");
    eval_switch_point();
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    qn_sexp* result = eval(env, as_pair(cell)->car);
    position->car = as_pair(cell)->cdr;
    ++outcome.forms;
    if (get_type(result) == SEXP_ERROR) ++outcome.errors;
    if (out != nullptr) {
      print_sexp(out, result, 0);
      s_printf(out, "\n");
      s_flush(out);
    }
  }
  return outcome;
}
