/*
 * Wraps a language value as clipboard data by hanging it from a holder in a global list, which a
 * collector hook walks so that the value stays alive. Text is parsed into a value by read_value,
 * while another data object either hands over its value or is converted to text and read. The
 * getters go the other way and print the value into a fresh copy. Changes to the list are made
 * under VMacro_lock, and the destructor takes the holder out before freeing it.
 */
#include "toolkit/macro/vdata_qn.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/macro/vmacro.h"

#include <cstdio>
#include <cstring>
#include <vector>

const _VIM VIM_VdataQN = {&VIM_VdataLString, 0};

namespace {

vdata_qn_holder* holders = nullptr;
gc_hook previous_viewer_root = nullptr;

// The held values are roots of every collection.
void mark_holders() {
  if (previous_viewer_root != nullptr) previous_viewer_root();
  for (vdata_qn_holder* h = holders; h != nullptr; h = h->next) gc_qz_sexp(h->value);
}

// Runs its body once. A second run would store mark_holders as its own predecessor, and the hook
// would then call itself without end.
void install_marker() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &mark_holders);
}

// Holds VMacro_lock for a scope, or does nothing while init_VMacro has not yet created it.
class MacroGuard {
 public:
  MacroGuard() {
    if (VMacro_lock != nullptr) i_lock_task(VMacro_lock);
  }
  ~MacroGuard() {
    if (VMacro_lock != nullptr) i_unlock_task(VMacro_lock, "VMacro_lock");
  }
};

// Walks the links rather than the holders, so the head of the list needs no case of its own. The
// holder is not freed here.
void unlink_holder(vdata_qn_holder* holder) {
  MacroGuard guard;
  for (vdata_qn_holder** link = &holders; *link != nullptr; link = &(*link)->next)
    if (*link == holder) {
      *link = holder->next;
      break;
    }
}

// The reader marks what it could not read with error values inside the
// forms (a list without its close ends in one): any error within a form
// means the text did not read. The walk has a bound, as the text may come
// from another program.
bool holds_error(qn_sexp* form) {
  // Passing 4194304 visited values counts as an error, which also ends the walk on a circular
  // form. The explicit stack keeps deep nesting from using up the task's own stack.
  constexpr std::size_t kNodeLimit = 1u << 22;
  std::vector<qn_sexp*> pending{form};
  std::size_t visited = 0;
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    if (++visited > kNodeLimit) return true;
    int t = get_type(v);
    if (t == SEXP_ERROR) return true;
    if (t == SEXP_PAIR) {
      pending.push_back(as_pair(v)->cdr);
      pending.push_back(as_pair(v)->car);
    }
  }
  return false;
}

}  // namespace

int vdata_qn_holder_count() {
  int n = 0;
  for (vdata_qn_holder* h = holders; h != nullptr; h = h->next) ++n;
  return n;
}

// The hook is in place and the value is set before the holder joins the list, so a holder found
// there is complete. Each call makes a new holder, so two data objects can share one value and be
// destroyed in either order.
void VdataQN::hold(qn_sexp* value) {
  install_marker();
  auto* holder = static_cast<vdata_qn_holder*>(d_alloc(sizeof(vdata_qn_holder)));
  holder->value = value;
  {
    MacroGuard guard;
    holder->next = holders;
    holders = holder;
  }
  data = holder;
  error = 0;
}

// Keeps the first form but reads to the end: "1 2" gives 1, while "1 (2" fails as a whole. Text
// without any form fails too.
void VdataQN::read_value(stream* input) {
  GcScope scope("VdataQN");
  qn_sexp* forms = n_init_parse(input, "VdataQN", "VdataQN");
  qn_sexp* first = nullptr;
  bool failed = false;
  int count = 0;
  // Walking the list reads the text; an error value anywhere means it did
  // not read.
  for (qn_sexp* cell = forms;; cell = as_pair(cell)->cdr) {
    int t = get_type(cell);
    if (t == SEXP_ERROR) {
      failed = true;
      break;
    }
    if (t != SEXP_PAIR) break;
    qn_sexp* form = as_pair(cell)->car;
    if (holds_error(form)) {
      failed = true;
      break;
    }
    if (count++ == 0) first = form;
  }
  if (failed || count == 0) {
    error = -1;
    data = nullptr;
    return;
  }
  hold(first);
}

VdataQN::VdataQN(const l_char* text, int* error_out, bool init) : VdataLString() {
  if (!init) return;
  type = &VIM_VdataQN;
  if (text == nullptr) {
    error = -1;
  } else {
    std::size_t n = static_cast<std::size_t>(l_strlen(text));
    // The length is in bytes, not codes: three 32-bit codes make 12.
    stream* input = s_open_string_read(text, &int_cm, static_cast<std::int32_t>(n * sizeof(l_char)), 1);
    read_value(input);
  }
  if (error_out != nullptr) *error_out = error;
}

VdataQN::VdataQN(const char* text, int* error_out, bool init) : VdataLString() {
  if (!init) return;
  type = &VIM_VdataQN;
  if (text == nullptr) {
    error = -1;
  } else {
    // The clipboard may hold anything another program put there, passwords
    // among it: the log gets its length, never the text.
    std::fprintf(stderr, "VdataQN CLIP- %zu bytes\n", std::strlen(text));
    stream* input = s_open_string_read(text, std_cm, static_cast<std::int32_t>(std::strlen(text)), 1);
    read_value(input);
  }
  if (error_out != nullptr) *error_out = error;
}

VdataQN::VdataQN(qn_sexp* value, int* error_out, bool init) : VdataLString() {
  if (!init) return;
  type = &VIM_VdataQN;
  hold(value);
  if (error_out != nullptr) *error_out = 0;
}

VdataQN::VdataQN(Vdata* source, int* error_out, bool init) : VdataLString() {
  if (!init) return;
  type = &VIM_VdataQN;
  error = 0;
  // 0 and 1 lead to the cast, so the value is taken as it is; -1 goes through text; anything else,
  // a null source included, ends in error -1.
  int r = source != nullptr ? cmp_VIM(source->type, &VIM_VdataQN) : -2;
  if (r == 0 || r == 1) {
    int e = 0;
    qn_sexp* value = static_cast<VdataQN*>(source)->get_VdataQN(&e);
    if (e < 0) error = e;
    else hold(value);
  } else if (r == -1) {
    // Through the 32-bit text: convert, then read.
    int e = 0;
    VdataLString text(source, &e);
    l_char* codes = e >= 0 ? text.get_VdataLString(&e) : nullptr;
    if (codes == nullptr) {
      error = e < 0 ? e : -1;
    } else {
      // `read` lives to the end of this block, so its holder still keeps the value alive while
      // hold() lists it a second time.
      VdataQN read(codes, &e);
      d_f_ree(codes);
      if (e < 0) error = e;
      else hold(read.holder()->value);
    }
  } else {
    error = -1;
  }
  if (error_out != nullptr) *error_out = error;
  if (error >= 0) error = 0;
}

// Unlinking comes before freeing, or a collection could walk into freed memory. Clearing `data`
// keeps the base destructor from seeing the holder.
VdataQN::~VdataQN() {
  if (type == &VIM_VdataQN && holder() != nullptr) {
    vdata_qn_holder* h = holder();
    unlink_holder(h);
    d_f_ree(h);
  }
  data = nullptr;
}

// The caller gets the value without a root of its own: once this object is destroyed, its holder
// no longer keeps the value alive.
qn_sexp* VdataQN::get_VdataQN(int* error_out) {
  if (!getter_ok(error_out)) return nullptr;
  return holder() != nullptr ? holder()->value : nullptr;
}

char* VdataQN::get_VdataString(int* error_out) {
  if (!getter_ok(error_out) || holder() == nullptr) return nullptr;
  stream* out = s_open_string_write(std_cm);
  print_sexp(out, holder()->value, kPrintXml);
  const char* text = s_get_string(out);
  std::int32_t n = s_get_string_length(out);
  // One byte more than the printed length, for the closing zero; the copy is made before the
  // stream is closed.
  auto* copy = static_cast<char*>(d_alloc(n + 1));
  if (n > 0) std::memcpy(copy, text, static_cast<std::size_t>(n));
  copy[n] = 0;
  s_close(out);
  return copy;
}

l_char* VdataQN::get_VdataLString(int* error_out) {
  if (!getter_ok(error_out) || holder() == nullptr) return nullptr;
  stream* out = s_open_string_write(&int_cm);
  print_sexp(out, holder()->value, kPrintXml);
  const char* bytes = s_get_string(out);
  // The stream counts bytes, so 12 bytes are 3 codes, and room for 4 is allocated to fit the
  // closing zero.
  std::int32_t n = s_get_string_length(out) / static_cast<std::int32_t>(sizeof(l_char));
  auto* copy = static_cast<l_char*>(d_alloc((n + 1) * static_cast<std::int32_t>(sizeof(l_char))));
  if (n > 0) std::memcpy(copy, bytes, static_cast<std::size_t>(n) * sizeof(l_char));
  copy[n] = 0;
  s_close(out);
  return copy;
}

Vdata* make_VdataQN_from(Vdata* source, int* error) { return new VdataQN(source, error); }
