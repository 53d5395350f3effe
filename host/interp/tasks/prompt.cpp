// Prompts of the terminal interpreter: "N>" with N the number of lists the
// reader has open. The reader writes it when it is ready for the next
// form (N is then 0 unless a line held more than one form); the terminal
// stream asks before each read of the terminal, and is given the prompt
// only within a form (N above 0), so that a form over several lines shows
// how deep its next line starts.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/reader/read_context.h"

#include <unistd.h>

qz_file* terminal_file = nullptr;

namespace {

int open_lists(const qz_file* context) { return context->stack_size > 0 ? context->stack_size - 1 : 0; }

}  // namespace

bool prompts_wanted() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

void terminal_prompt(stream* s, int, bool asked) {
  if (!asked || terminal_file == nullptr || s == nullptr) return;
  int depth = open_lists(terminal_file);
  if (depth == 0) return;
  s_printf(s, "%i>", depth);
  s_flush(s);
}

void terminal_prompt_2(qn_interpreter* qni) {
  if (terminal_file == nullptr || qni->reader_context != terminal_file || qni->output == nullptr) return;
  s_printf(qni->output, "%i>", open_lists(terminal_file));
  s_flush(qni->output);
}
