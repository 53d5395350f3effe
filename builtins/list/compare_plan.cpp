/*
 * Turns a two-argument compare function into a small plan that gives its integer result without
 * the evaluator. A primitive with an integer shortcut is called directly; a lambda is accepted
 * when its one body form is an integer or a tree of If forms over its parameters and literals.
 * make checks the function and has take build the tree into nodes_, which run then walks from node
 * 0 for each pair of values. An empty optional from make means no plan fits, and one from run
 * means the plan gives no integer for that pair.
 */
#include "builtins/list/compare_plan.h"

#include "builtins/registry/support.h"

// Declared for its address, by which take recognises the If primitive whatever symbol it is bound
// to.
QN_NATIVE(qn_If);

namespace {

constexpr int kNoNode = -1;
// Nested If forms a plan follows; deeper bodies go to the evaluator.
constexpr int kMostNodes = 64;

bool same_text(const l_char* a, const l_char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  // Also tells a prefix from the longer text: "ab" and "abc" stop at 0 against 'c' and differ.
  return *a == *b;
}

// The symbol's name when it is a plain symbol (no attributes), else null.
// (get_type completes what the reader left to read lazily.)
const l_char* plain_symbol(qn_sexp* value) {
  if (get_type(value) != SEXP_SYMBOL || as_symbol(value)->fields != nullptr) return nullptr;
  return as_symbol(value)->name;
}

// The items of a proper list of exactly n items, or false.
bool items_of(qn_sexp* list, int n, qn_sexp** items) {
  for (int i = 0; i < n; ++i) {
    if (get_type(list) != SEXP_PAIR) return false;
    items[i] = as_pair(list)->car;
    list = as_pair(list)->cdr;
  }
  // Refuses longer lists and dotted tails; items may be partly filled when the answer is false.
  return get_type(list) == SEXP_NULL;
}

bool self_evaluating(qn_sexp* value) {
  int type = get_type(value);
  return type == SEXP_INTEGER || type == SEXP_FLOATING || type == SEXP_STRING;
}

}  // namespace

std::optional<compare_plan> compare_plan::make(qnisp_env* env, qn_sexp* function) {
  if (get_type(function) != SEXP_FUNCTION) return std::nullopt;
  qn_function* f = as_function(function);
  if (f->kind == kFuncPrimitive && f->bound == nullptr && f->eval_args == 1) {
    compare_plan plan;
    plan.primitive_ = integer_shortcut_of(f);
    if (plan.primitive_ == nullptr) return std::nullopt;
    return plan;
  }
  if (f->kind != kFuncLambda || f->bound != nullptr || f->eval_args != 1) return std::nullopt;
  qn_sexp* names[2];
  if (!items_of(f->parameters, 2, names)) return std::nullopt;
  compare_plan plan;
  for (int i = 0; i < 2; ++i) {
    plan.parameters_[i] = plain_symbol(names[i]);
    if (plan.parameters_[i] == nullptr) return std::nullopt;
  }
  // With equal names take_operand would resolve both to parameter 0.
  if (same_text(plan.parameters_[0], plan.parameters_[1])) return std::nullopt;
  qn_sexp* body[1];
  if (!items_of(f->body, 1, body)) return std::nullopt;
  if (plan.take(env, body[0]) == kNoNode) return std::nullopt;
  return plan;
}

// A literal gets parameter -1, a parameter its index 0 or 1. Any other symbol or a nested form is
// refused, since run has no environment to evaluate it in.
bool compare_plan::take_operand(qn_sexp* value, operand* out) const {
  if (self_evaluating(value)) {
    *out = {-1, value};
    return true;
  }
  const l_char* name = plain_symbol(value);
  for (int i = 0; i < 2; ++i) {
    if (name != nullptr && same_text(name, parameters_[i])) {
      *out = {i, nullptr};
      return true;
    }
  }
  return false;
}

// The node for one form of the body, or kNoNode when the form is not of
// the shapes a plan follows.
int compare_plan::take(qnisp_env* env, qn_sexp* form) {
  // Result nodes count too: k If forms need 2k + 1 nodes, so 31 of them fit (63 nodes) and 32 do
  // not. The cap also bounds the recursion.
  if (static_cast<int>(nodes_.size()) >= kMostNodes) return kNoNode;
  if (get_type(form) == SEXP_INTEGER) {
    nodes_.push_back(node{true, as_integer(form)->value, nullptr, {}, {}, kNoNode, kNoNode});
    return static_cast<int>(nodes_.size()) - 1;
  }
  // (If (op x y) (Then r) (Else r)), the clauses in either order.
  qn_sexp* parts[4];
  if (!items_of(form, 4, parts)) return kNoNode;
  const l_char* head = plain_symbol(parts[0]);
  // During a call a parameter of this name would hide the function looked up below.
  if (head == nullptr || same_text(head, parameters_[0]) || same_text(head, parameters_[1])) return kNoNode;
  qn_sexp* if_value = nullptr;
  // Looked up once, while the plan is made; run does not look again, so a later rebinding of the
  // symbol leaves an existing plan unchanged.
  if (_eval_symbol(&if_value, env, head) != 0 || get_type(if_value) != SEXP_FUNCTION) return kNoNode;
  qn_function* if_function = as_function(if_value);
  if (if_function->kind != kFuncPrimitive || if_function->native != &qn_If || if_function->bound != nullptr)
    return kNoNode;

  qn_sexp* condition[3];
  if (!items_of(parts[1], 3, condition)) return kNoNode;
  const l_char* op = plain_symbol(condition[0]);
  if (op == nullptr || same_text(op, parameters_[0]) || same_text(op, parameters_[1])) return kNoNode;
  qn_sexp* op_value = nullptr;
  if (_eval_symbol(&op_value, env, op) != 0 || get_type(op_value) != SEXP_FUNCTION) return kNoNode;
  qn_function* op_function = as_function(op_value);
  if (op_function->kind != kFuncPrimitive || op_function->bound != nullptr || op_function->eval_args != 1)
    return kNoNode;
  qn_test_shortcut test = test_shortcut_of(op_function);
  if (test == nullptr || binary_shortcut_of(op_function) == nullptr) return kNoNode;
  node n{false, 0, test, {}, {}, kNoNode, kNoNode};
  if (!take_operand(condition[1], &n.left) || !take_operand(condition[2], &n.right)) return kNoNode;

  qn_sexp* clauses[2] = {parts[2], parts[3]};
  qn_sexp* then_form = nullptr;
  qn_sexp* else_form = nullptr;
  for (qn_sexp* clause : clauses) {
    qn_sexp* pair[2];
    if (!items_of(clause, 2, pair)) return kNoNode;
    const l_char* name = plain_symbol(pair[0]);
    if (text_is(name, "Then") && then_form == nullptr) {
      then_form = pair[1];
    } else if (text_is(name, "Else") && else_form == nullptr) {
      else_form = pair[1];
    } else {
      return kNoNode;
    }
  }
  if (then_form == nullptr || else_form == nullptr) return kNoNode;
  int index = static_cast<int>(nodes_.size());
  // Stored before its branches, so the root is node 0, where run starts, and branches have higher
  // indices. The recursion can move the vector's storage, hence the access by index afterwards.
  nodes_.push_back(n);
  int then_node = take(env, then_form);
  if (then_node == kNoNode) return kNoNode;
  int else_node = take(env, else_form);
  if (else_node == kNoNode) return kNoNode;
  nodes_[index].then_node = then_node;
  nodes_[index].else_node = else_node;
  return index;
}

std::optional<std::int64_t> compare_plan::run(qn_sexp* a, qn_sexp* b) const {
  if (primitive_ != nullptr) {
    std::int64_t value = 0;
    if (primitive_(a, b, &value)) return value;
    return std::nullopt;
  }
  qn_sexp* values[2] = {a, b};
  int at = 0;
  // For (If (< x y) (Then 1) (Else 0)) the nodes are the test, 1 and 0; with 3 and 5 the test
  // gives 1 and the walk ends at node 1 with result 1. Each step goes to a higher index, so the
  // loop ends.
  for (;;) {
    const node& n = nodes_[static_cast<std::size_t>(at)];
    if (n.is_result) return n.result;
    qn_sexp* left = n.left.parameter >= 0 ? values[n.left.parameter] : n.left.literal;
    qn_sexp* right = n.right.parameter >= 0 ? values[n.right.parameter] : n.right.literal;
    int decided = n.test(left, right);
    // A negative answer means the test could not decide these values, which is different from a
    // false test.
    if (decided < 0) return std::nullopt;
    at = decided == 1 ? n.then_node : n.else_node;
  }
}
