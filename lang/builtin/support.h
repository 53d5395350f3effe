// What the core builtins share: reading their items, evaluating them with
// the result kept alive, texts of names, and error values.
#pragma once

#include "lang/builtin/builtins.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_text.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

// The n-th item of a form (the head is item 0); null past the end. As
// get_el, written here so that the builtins' few steps need no call.
inline qn_sexp* item(qn_sexp* form, int n) {
  for (qn_sexp* cell = form; n >= 0 && get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr, --n)
    if (n == 0) return as_pair(cell)->car;
  return nullptr;
}

// A constant text as an l-string (converted once).
#define LIT(text) to_l_string(std_cm, text)

// Evaluates a sub-form in the calling environment. A value found through
// a binding is registered in the caller's check point, since the binding
// may change before the builtin is done with it; a value a form made is
// registered there already.
inline qn_sexp* eval_kept(qnisp_env* env, qn_sexp* sub_form) {
  qn_sexp* value = eval(env, sub_form);
  if (raw_type(sub_form) == SEXP_SYMBOL) gc_set(value, &gc_qz_sexp);
  return value;
}

inline bool is_error(qn_sexp* value) { return raw_type(value) == SEXP_ERROR; }
inline bool has_code(qn_sexp* value, std::uint32_t code) {
  return is_error(value) && as_error(value)->code == code;
}

// The truth of a condition: 1 true, 0 false, -1 not a number.
inline int truth(qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_INTEGER:
      return as_integer(value)->value != 0 ? 1 : 0;
    case SEXP_FLOATING:
      return as_floating(value)->value != 0.0 ? 1 : 0;
    default:
      return -1;
  }
}

// One value kept alive across many check points of a loop in constant
// room: a pair registered once in the check point open when it is made,
// whose first element is overwritten each time.
class KeptSlot {
 public:
  KeptSlot() : box_(as_pair(cons(nullptr, nullptr))) {}
  void set(qn_sexp* value) { box_->car = value; }
  qn_sexp* get() const { return box_->car; }

 private:
  qn_pair* box_;
};

// The two-argument shortcuts of the arithmetic, comparison and list
// builtins (lang/eval/eval_shortcut.h), set up with the core.
void init_arith_shortcuts();
void init_compare_shortcuts();
void init_list_shortcuts();

// Binds a native function under a name.
void register_native(qnisp_env* env, const char* name, qn_native_func native, int eval_args, qnisp_env* bound,
                     int min_length, int max_length);

// A lambda function of the parameters and body, or the "format error in
// lambda argment" error positioned at `form` (an error value among the
// parameters is returned instead).
qn_sexp* make_lambda(qn_sexp* form, qn_sexp* parameters, qn_sexp* body);
