// Applying a function value to a form: the form-length check, the
// evaluation of the arguments, primitives and lambdas.
#include "lang/eval/eval.h"
#include "lang/eval/eval_internal.h"
#include "lang/eval/eval_shortcut.h"
#include "lang/eval/eval_text.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"


namespace {

qn_sexp* length_error(qn_sexp* form, const qn_function* function, const char* message) {
  return error_at(form, kErrFormLength, "eval",
                  List(str_value(message), str_value("minimum"), n_get_integer(function->min_length, nullptr),
                       str_value("maximum"), n_get_integer(function->max_length, nullptr), form, kListEnd));
}

// The lengths of the forms applied lately, by the form's address. A form's
// spine never changes once list_length has completed it (nothing sets the
// rest of a cell that is in use), so a length holds as long as the form's
// block does (mem_reuse_epoch).
struct known_length {
  const qn_sexp* form;
  std::uint32_t epoch;
  int length;
};
constexpr int kKnownLengthBits = 9;
known_length g_known_lengths[1 << kKnownLengthBits];

// Forms of a few items, most calls, are counted by walking them: fewer
// loads than the table, over cells the call reads next anyway. A spine
// not yet completed (a delay) or a longer form takes the table.
constexpr int kWalkedFormLength = 4;

int form_length(qn_sexp* form) {
  qn_sexp* cell = form;
  int walked = 0;
  for (; walked < kWalkedFormLength && raw_type(cell) == SEXP_PAIR; ++walked) cell = as_pair(cell)->cdr;
  if (cell == nullptr) return walked;
  auto key = reinterpret_cast<std::uintptr_t>(form);
  known_length& known = g_known_lengths[(key * 0x9E3779B97F4A7C15u) >> (64 - kKnownLengthBits)];
  if (known.form == form && known.epoch == mem_reuse_epoch) return known.length;
  int n = list_length(form);
  if (n >= 0) known = known_length{form, mem_reuse_epoch, n};
  return n;
}

// The number of items of the form (head included), or null with *n set
// when the form fits the function's limits; otherwise the error to return.
qn_sexp* check_length(qn_sexp* form, const qn_function* function, int* n) {
  int minimum = function->min_length;
  int maximum = function->max_length;  // -1: no limit
  if (maximum != -1 || function->eval_args != 0) {
    *n = form_length(form);
    if (*n < 0) return list_error(form);
    if (*n < minimum || (maximum != -1 && *n > maximum))
      return length_error(form, function, "invalid parameters length");
    return nullptr;
  }
  // No maximum and nothing to evaluate: only the first cells the minimum
  // asks for are walked, so a long lazily read form is not read ahead.
  int count = 0;
  for (qn_sexp* cell = form; count < minimum && get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) ++count;
  *n = count;
  if (count >= minimum) return nullptr;
  qn_sexp* in_spine = list_error(form);
  if (raw_type(in_spine) == SEXP_ERROR) return in_spine;
  return length_error(form, function, "invalid parameters length(2)");
}

// A new cell for the argument list, carrying the header words of the
// form's cell (or value) it stands for.
qn_sexp* argument_cell(const qn_sexp* like) {
  qn_sexp* cell = cons_inh_2(nullptr, nullptr);
  if (like != nullptr) {
    cell->source = like->source;
    cell->line = like->line;
    cell->flags = like->flags;
  }
  return cell;
}

// The list (head value1 value2 ...), each cell carrying the header words
// of the form's cell it stands for (the first those of the head), or the
// first error an argument gives. `n` counts the head.
//
// The list is built front to back, each cell made before its argument is
// evaluated and filled right after: every value is reachable from the
// list (rooted by its first cell) from the moment it exists, so no value
// needs a root of its own, and one cell is made per item.
qn_sexp* evaluate_arguments(qnisp_env* env, qn_sexp* form, const qn_function* function, int n) {
  qnisp_env* argument_env = function->bound != nullptr ? new_env_pair(function->bound, env) : env;
  qn_sexp* head = as_pair(form)->car;
  qn_sexp* list_head = argument_cell(head);
  as_pair(list_head)->car = head;
  qn_sexp* tail = list_head;
  qn_sexp* cell = as_pair(form)->cdr;
  for (int i = 1; i < n; ++i, cell = as_pair(cell)->cdr) {
    get_type(cell);  // a lazily read spine is completed in place
    qn_sexp* made = argument_cell(cell);
    as_pair(tail)->cdr = made;
    tail = made;
    qn_sexp* value = eval(argument_env, as_pair(cell)->car);
    if (raw_type(value) == SEXP_ERROR) return value;
    as_pair(made)->car = value;
  }
  return list_head;
}

qn_sexp* call_primitive(qnisp_env* env, qn_sexp* form, const qn_function* function, qn_sym_field* attributes) {
  gc_check_point* before = get_gc_check_point();
  // A builtin may keep its environment (a task, a function value, a
  // session): from now on the frames it reaches are the collector's.
  if (function->keeps_no_env == 0) env_note_escape(env);
  qn_sexp* result = function->native(env, form, function->bound, attributes, function->user_data);
  compare_gc_check_point("eval", before);
  return result;
}

l_char* args_env_name() {
  static l_char* const name = permanent_env_name(to_l_string(std_cm, "__args_env"));
  return name;
}

int args_env_bucket() {
  static const int bucket = env_hash(args_env_name());
  return bucket;
}

void bind_parameter(qnisp_env* local, qn_sexp* symbol, qn_sexp* value) {
  set_env_fresh(local, as_symbol(symbol)->name, symbol_bucket(as_symbol(symbol)), value);
}

// The lambda's frame: a child of the calling environment (dynamic scope)
// with the function's bound object and the head's attributes bound.
qnisp_env* lambda_frame(qnisp_env* env, const qn_function* function, qn_sym_field* attributes, int arguments) {
  qnisp_env* local = new_frame_env(env, 1 + arguments);
  set_env_fresh_new(local, args_env_name(), args_env_bucket(),
                    function->bound != nullptr ? get_env(function->bound) : nullptr);
  bind_attributes(local, attributes);
  return local;
}

// The body in the frame; the last value, or the first error value. Calls
// are where a long evaluation lets other tasks in.
qn_sexp* run_lambda_body(qnisp_env* local, const qn_function* function) {
  eval_switch_point();
  qn_sexp* result = nullptr;
  qn_sexp* body = function->body;
  for (; get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    result = eval(local, as_pair(body)->car);
    if (raw_type(result) == SEXP_ERROR) return result;
  }
  if (body != nullptr && get_type(body) != SEXP_NULL) result = eval(local, body);
  return result;
}

// Binds the parameters: a list names the items after the head one by one,
// a single symbol takes the whole form.
void bind_parameters(qnisp_env* local, qn_sexp* parameters, qn_sexp* form) {
  // Parameter names are the symbols' own collected texts, bound by pointer.
  if (get_type(parameters) == SEXP_SYMBOL) {
    bind_parameter(local, parameters, form);
    return;
  }
  qn_sexp* item = as_pair(form)->cdr;
  for (qn_sexp* p = parameters; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* argument = get_type(item) == SEXP_PAIR ? as_pair(item)->car : nullptr;
    qn_sexp* name = as_pair(p)->car;
    if (get_type(name) == SEXP_SYMBOL) bind_parameter(local, name, argument);
    if (get_type(item) == SEXP_PAIR) item = as_pair(item)->cdr;
  }
}

qn_sexp* call_lambda(qnisp_env* env, qn_sexp* form, const qn_function* function, qn_sym_field* attributes) {
  qnisp_env* local = lambda_frame(env, function, attributes,
                                  get_type(function->parameters) == SEXP_SYMBOL ? 1 : list_length(function->parameters));
  bind_parameters(local, function->parameters, form);
  qn_sexp* result = run_lambda_body(local, function);
  env_frame_done(local);
  return result;
}

// ---- Calls without an argument list ----
//
// Most calls give a lambda with a parameter list, or an arithmetic or
// comparison builtin, a few evaluated arguments. Those are evaluated into
// an array instead of a new list, which the call never sees anyway.

constexpr int kArrayArguments = 8;

// Whether the parameter list names each symbol once and never
// "__args_env", so that binding them into a fresh frame needs no search for
// an earlier binding. Kept in the high byte of the lambda's flags word
// (1 yes, 2 no).
bool parameters_distinct(qn_function* function) {
  int cached = function->flags >> 8;
  if (cached == 0) {
    bool distinct = true;
    for (qn_sexp* p = function->parameters; distinct && get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
      qn_sexp* name = as_pair(p)->car;
      if (get_type(name) != SEXP_SYMBOL) continue;
      const l_char* text = as_symbol(name)->name;
      if (text == nullptr || l_strcmp(text, args_env_name()) == 0) distinct = false;
      for (qn_sexp* q = as_pair(p)->cdr; distinct && get_type(q) == SEXP_PAIR; q = as_pair(q)->cdr) {
        qn_sexp* other = as_pair(q)->car;
        if (get_type(other) == SEXP_SYMBOL && as_symbol(other)->name != nullptr &&
            l_strcmp(as_symbol(other)->name, text) == 0)
          distinct = false;
      }
    }
    cached = distinct ? 1 : 2;
    function->flags = static_cast<std::uint16_t>((function->flags & 0xFF) | (cached << 8));
  }
  return cached == 1;
}

// The frame of a call without attributes whose parameters are distinct,
// made with its bindings in one step; null when the lambda names more
// parameters than an array call takes.
qnisp_env* bound_frame(qnisp_env* env, const qn_function* function, qn_sexp** values, int count) {
  frame_binding bindings[1 + kArrayArguments];
  // No bound object on this road (call_without_list).
  bindings[0] = frame_binding{args_env_name(), args_env_bucket(), nullptr};
  int n = 1;
  int i = 0;
  for (qn_sexp* p = function->parameters; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr, ++i) {
    qn_sexp* name = as_pair(p)->car;
    if (get_type(name) != SEXP_SYMBOL) continue;
    if (n == 1 + kArrayArguments) return nullptr;
    qn_symbol* symbol = as_symbol(name);
    bindings[n++] = frame_binding{symbol->name, symbol_bucket(symbol), i < count ? values[i] : nullptr};
  }
  return new_bound_frame(env, bindings, n);
}

qn_sexp* call_lambda_array(qnisp_env* env, qn_sexp* form, qn_function* function, qn_sym_field* attributes,
                           int count) {
  qn_sexp* values[kArrayArguments];
  // Binding the head's attributes takes the environment lock, which may
  // wait: every value is registered first.
  qn_sexp* failure = evaluate_into(env, form, count, values, attributes != nullptr);
  if (failure != nullptr) return failure;
  if (attributes == nullptr && parameters_distinct(function)) {
    if (qnisp_env* local = bound_frame(env, function, values, count)) {
      qn_sexp* result = run_lambda_body(local, function);
      env_frame_done(local);
      return result;
    }
  }
  // Attributes are bound first and may share a parameter's name, as
  // parameters may share one another's: each binding replaces an earlier one.
  qnisp_env* local = lambda_frame(env, function, attributes, count);
  int i = 0;
  for (qn_sexp* p = function->parameters; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr, ++i) {
    qn_sexp* name = as_pair(p)->car;
    if (get_type(name) == SEXP_SYMBOL) bind_parameter(local, name, i < count ? values[i] : nullptr);
  }
  qn_sexp* result = run_lambda_body(local, function);
  env_frame_done(local);
  return result;
}

// Calls a lambda with a parameter list on an array of its evaluated
// arguments; *taken tells whether the call went this way (it did not when
// the function has a bound object, whose pair environment the arguments are
// evaluated in, or takes the whole form).
qn_sexp* call_without_list(qnisp_env* env, qn_sexp* form, qn_function* function, qn_sym_field* attributes,
                           int n, bool* taken) {
  *taken = false;
  if (function->bound != nullptr) return nullptr;  // arguments run in a pair environment
  if (function->kind == kFuncLambda) {
    if (n - 1 > kArrayArguments || get_type(function->parameters) == SEXP_SYMBOL) return nullptr;
    *taken = true;
    return call_lambda_array(env, form, function, attributes, n - 1);
  }
  return nullptr;
}

// Registers values[i] for every bit i of the mask.
[[gnu::noinline]] void register_values(qn_sexp** values, unsigned mask) {
  for (int i = 0; mask != 0; ++i, mask >>= 1)
    if ((mask & 1u) != 0) gc_set(values[i], &gc_qz_sexp);
}

}  // namespace

// Evaluates the form's arguments into values[0..count); the first error
// value, or null.
//
// A value found through a binding lives only as long as the binding, so it
// is registered in the check point when anything may run before the caller
// is done with it: the evaluation of a later argument that is a form, or
// the evaluation hooks (which run code of their own). The values of symbols
// after the last such point are left unregistered unless `register_all`:
// evaluating a symbol or an atom runs nothing, so until the caller's next
// switch point nothing can change a binding or collect. (A collection
// marks without giving up the processor, so an allocation that waits for
// a running one finds its marks made.)
qn_sexp* evaluate_into(qnisp_env* env, qn_sexp* form, int count, qn_sexp** values, bool register_all) {
  bool register_at_once = register_all || eval_hooks_installed();
  unsigned unregistered = 0;  // bit i: values[i] came from a binding
  qn_sexp* cell = as_pair(form)->cdr;
  for (int i = 0; i < count; ++i, cell = as_pair(cell)->cdr) {
    get_type(cell);  // a lazily read spine is completed in place
    qn_sexp* argument = as_pair(cell)->car;
    int type = raw_type(argument);
    qn_sexp* value;
    if (type == SEXP_PAIR || type == SEXP_DELAY) {
      if (unregistered != 0) register_values(values, unregistered);
      unregistered = 0;
      value = eval(env, argument);
      register_at_once = register_at_once || eval_hooks_installed();  // the form may have set one
    } else {
      value = eval_leaf(env, argument);
    }
    if (raw_type(value) == SEXP_ERROR) return value;
    if (type == SEXP_SYMBOL) {
      if (register_at_once)
        gc_set(value, &gc_qz_sexp);
      else
        unregistered |= 1u << i;
    }
    values[i] = value;
  }
  return nullptr;
}

qn_sexp* call_binary_shortcut(qnisp_env* env, qn_sexp* form, qn_binary_shortcut shortcut) {
  qn_sexp* values[2];
  qn_sexp* failure = evaluate_two(env, form, values);
  if (failure != nullptr) return failure;
  return shortcut(env, values[0], values[1]);
}

bool bind_attributes(qnisp_env* env, const qn_sym_field* attributes) {
  for (const qn_sym_field* a = attributes; a != nullptr; a = a->next)
    if (a->name != nullptr && !set_env(env, a->name, get_string(a->value))) return false;
  return true;
}

qn_sexp* apply_function(qnisp_env* env, qn_sexp* form, qn_sexp* function_value, qn_sym_field* attributes) {
  qn_function* function = as_function(function_value);
  int n = 0;
  qn_sexp* failure = check_length(form, function, &n);
  if (failure != nullptr) return failure;
  qn_sexp* call_form = form;
  if (function->eval_args != 0) {
    bool taken = false;
    qn_sexp* result = call_without_list(env, form, function, attributes, n, &taken);
    if (taken) return result;
    call_form = evaluate_arguments(env, form, function, n);
    if (raw_type(call_form) == SEXP_ERROR) return call_form;
  }
  switch (function->kind) {
    case kFuncPrimitive:
      return call_primitive(env, call_form, function, attributes);
    case kFuncLambda:
      return call_lambda(env, call_form, function, attributes);
    default:
      return error_at(form, kErrUnknownFuncKind, "eval", List(str_value("eval:unsupport lambda"), form, kListEnd));
  }
}
