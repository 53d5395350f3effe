// What the printing builtins ask of the calling task's interpreter. The
// interpreters install the link; without it (a script run on its own)
// SetResultFormat works on a word of its own and chained printing has no
// interpreter to chain to.
#pragma once

#include <cstdint>

struct print_interp_link {
  // The print-flags word of the calling task's interpreter, or null when
  // the task has none.
  std::uint32_t* (*result_flags)();
  // The id of the calling task's interpreter when the task is that
  // interpreter's evaluator task, else -1.
  int (*evaluator_iid)();
};

// Null removes the link.
void set_print_interp_link(const print_interp_link* link);
const print_interp_link* get_print_interp_link();
