// What the other builtin families ask of the interpreters: Exit closes
// them first, and the printing builtins find the calling task's print
// flags and evaluator.
#include "builtins/env/exit_hook.h"
#include "builtins/interp/registrars.h"
#include "builtins/print/interp_link.h"
#include "host/interp/interp.h"

namespace {

std::uint32_t* result_flags() {
  qn_interpreter* qni = get_my_qni();
  return qni != nullptr ? &qni->print_flags : nullptr;
}

int evaluator_iid() {
  qn_interpreter* qni = get_my_qni();
  return qni != nullptr && qni->evaluator_task == get_tid() ? static_cast<int>(qni->id) : -1;
}

const print_interp_link kLink = {&result_flags, &evaluator_iid};

}  // namespace

void init_interp_links() {
  init_interpreter();
  set_exit_prepare_hook(&close_all_interpreter);
  set_print_interp_link(&kLink);
}
