#include "server/catalogue_forms.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

#include <vector>

namespace {

// Reads every placeholder of the lazy reader now, while the text's stream
// is open: a reply is printed later, on another task. The walk keeps its
// own stack, so a deeply nested file costs no native stack.
void realize_all(qn_sexp* top) {
  std::vector<qn_sexp*> pending{top};
  while (!pending.empty()) {
    qn_sexp* cell = pending.back();
    pending.pop_back();
    while (get_type(cell) == SEXP_PAIR) {
      qn_sexp* element = as_pair(cell)->car;
      if (get_type(element) == SEXP_PAIR) pending.push_back(element);
      cell = as_pair(cell)->cdr;
    }
  }
}

}  // namespace

qn_sexp* forms_of_text(const std::string& text, const std::string& name) {
  GcScope scope("forms_of_text");
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  if (input == nullptr) return nullptr;
  qn_sexp* forms = n_init_parse(input, name.c_str(), name.c_str());
  realize_all(forms);
  return scope.keep(forms);
}
