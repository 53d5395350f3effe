// The code-set census: which code blocks the characters above 255 in a
// value's texts belong to, and how often, so that the caller can choose an
// encoding that carries them before the value is printed.
#include "lang/printer/print.h"

#include "lang/reader/read.h"
#include "runtime/charcode/code_space.h"
#include "runtime/memory/d_alloc.h"

#include <vector>

namespace {

void count_char(cs_work* work, l_char c) {
  const l_char block = c & get_lc_mask(c);
  for (cs_entry* e = work->entries; e != nullptr; e = e->next) {
    if (e->block == block) {
      ++e->count;
      return;
    }
  }
  auto* e = static_cast<cs_entry*>(xx_d_alloc(sizeof(cs_entry), "qnlisp_parse", 908));
  e->block = block;
  e->count = 1;
  e->next = work->entries;
  work->entries = e;
}

// One text: false when the budget has run out.
bool count_text(cs_work* work, const l_char* text) {
  if (work->budget == 0) return false;
  if (work->budget > 0) --work->budget;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) {
    if (static_cast<std::uint32_t>(*p) > 255) count_char(work, *p);
  }
  return true;
}

// Walks the value with a stack of its own; `realize` completes delays,
// otherwise a delay counts as no text.
int census(cs_work* work, qn_sexp* value, bool realize) {
  std::vector<qn_sexp*> pending{value};
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    const int type = realize ? get_type(v) : raw_type(v);
    switch (type) {
      case SEXP_STRING:
        if (!count_text(work, as_string(v)->text)) return -1;
        break;
      case SEXP_SYMBOL:
        if (!count_text(work, as_symbol(v)->name)) return -1;
        for (const qn_sym_field* f = as_symbol(v)->fields; f != nullptr; f = f->next) {
          if (!count_text(work, f->name) || !count_text(work, f->value)) return -1;
        }
        break;
      case SEXP_ERROR: {
        auto* e = as_error(v);
        if (!count_text(work, e->site) || !count_text(work, e->file) || !count_text(work, e->function_name)) {
          return -1;
        }
        pending.push_back(e->detail);
        break;
      }
      case SEXP_PAIR:
        // The rest after the element, so that elements are counted in order.
        pending.push_back(as_pair(v)->cdr);
        pending.push_back(as_pair(v)->car);
        break;
      default:
        break;
    }
  }
  return 0;
}

}  // namespace

int cs_sexp(cs_work* work, qn_sexp* value) { return census(work, value, true); }

int cs_sexp_on_mem(cs_work* work, qn_sexp* value) {
  lock_parse();
  const int result = census(work, value, false);
  unlock_parse("cs_sexp_on_mem");
  return result;
}

void free_cs_work(cs_work* work) {
  cs_entry* e = work->entries;
  while (e != nullptr) {
    cs_entry* next = e->next;
    d_f_ree(e);
    e = next;
  }
  work->entries = nullptr;
}
