// The read-evaluate-print loop over one input, and the language it runs.
#include "lang/eval/eval_run.h"

#include "host/stream.h"
#include "lang/builtin/builtins.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"

#include <cstring>

void init_script_language() {
  static bool started = false;
  if (started) return;
  started = true;
  init_qzlisp();
  init_unit();
  init_unit_builtins();
  init_While(Env0);
  init_Append(Env0);
}

namespace {

// The list form, without any of the print flags.
constexpr std::uint32_t kPrintListForm = 0;

}  // namespace

std::int64_t eval_stream(qnisp_env* env, stream* input, const char* name, stream* out) {
  GcScope scope("eval_stream");
  // Only the cell still to be read is held, so the data already evaluated
  // can be reclaimed while a long input runs.
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  {
    // The first placeholder becomes the first cell of the data once read:
    // held by the position alone, it goes with the forms already done.
    GcScope opening("eval_stream open");
    position->car = n_init_parse(input, name, name);
  }
  std::int64_t count = 0;
  for (;;) {
    // Reading the next datum makes its values inside the form's own check
    // point too, so that nothing a finished form read or made stays held
    // by the check point of the whole run.
    GcScope step("eval_stream form");
    // Between forms nothing but the position is held: a switch point where
    // the collector may reclaim what the finished forms left, even when no
    // form reaches one of its own (a script of plain atoms).
    eval_switch_point();
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    qn_sexp* result = eval(env, as_pair(cell)->car);
    position->car = as_pair(cell)->cdr;
    ++count;
    if (out != nullptr) {
      print_sexp(out, result, kPrintListForm);
      s_printf(out, "\n");
      s_flush(out);
    }
  }
  return count;
}

std::int64_t eval_text(qnisp_env* env, const char* text, const char* name, stream* out) {
  stream* input = s_open_string_read(text, std_cm, static_cast<std::int32_t>(std::strlen(text)), 1);
  return eval_stream(env, input, name, out);
}
