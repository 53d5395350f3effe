// MakeElement: a new element list from a base after the operations
// (InsertAfter tag value), (InsertBefore tag value) and (Delete tag). Each
// operation builds a new list; the base is never changed.
#include "builtins/element/names.h"
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

#include <vector>

namespace {

// The working value's items, or the first error value among them.
qn_sexp* items_of(qn_sexp* working, std::vector<qn_sexp*>& out) {
  for (qn_sexp* p = working; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    if (is_error(as_pair(p)->car)) return as_pair(p)->car;
    out.push_back(as_pair(p)->car);
  }
  return nullptr;
}

// Conses from the last item to the first, so each new cell points at a finished rest. The cells
// are new but the items are shared with the base; no items give null.
qn_sexp* list_from(const std::vector<qn_sexp*>& items) {
  GcScope scope("MakeElement");
  qn_sexp* result = nullptr;
  for (auto it = items.rbegin(); it != items.rend(); ++it) result = cons(*it, result);
  return scope.keep(result);
}

// The operation's tag (a symbol) and, for the insertions, its value; an
// error value when they cannot be had.
qn_sexp* operands(qnisp_env* env, qn_sexp* operation, const char* function, int length, qn_sexp** tag, qn_sexp** value) {
  // The length counts the operation's own name: 3 for the insertions, 2 for Delete. It is checked
  // before anything is evaluated, and a bad tag stops the work before the value is evaluated.
  if (list_length(operation) != length)
    return error_at(operation, kErrFormLength, function, str_value("invalid parameter length"));
  *tag = eval_kept(env, item(operation, 1));
  if (is_error(*tag)) return *tag;
  if (get_type(*tag) != SEXP_SYMBOL) return error_at(operation, kErrTypeMismatch, function, str_value("type missmatch"));
  if (length == 3) {
    *value = eval_kept(env, item(operation, 2));
    if (is_error(*value)) return *value;
  }
  return nullptr;
}

// The order must match kNames in apply, which is indexed by these values.
enum class op { insert_after, insert_before, remove };

// Copies the working items into a vector, finds the place and builds a fresh list. For (e (a 1) (a
// 2) (b 3)) and tag a, InsertBefore places the value at index 1 and InsertAfter at index 3, behind
// the whole run of a elements.
qn_sexp* apply(qnisp_env* env, qn_sexp* operation, op kind, qn_sexp* working) {
  static const char* const kNames[] = {"MakeElement/InsertAfter", "MakeElement/InsertBefore", "MakeElement/Delete"};
  qn_sexp* tag = nullptr;
  qn_sexp* value = nullptr;
  if (qn_sexp* e = operands(env, operation, kNames[static_cast<int>(kind)], kind == op::remove ? 2 : 3, &tag, &value))
    return e;
  std::vector<qn_sexp*> items;
  if (qn_sexp* e = items_of(working, items)) return e;
  const l_char* name = as_symbol(tag)->name;
  std::vector<qn_sexp*> out;
  if (kind == op::remove) {
    for (qn_sexp* x : items)
      if (!is_child_with_tag(x, name)) out.push_back(x);
    return list_from(out);
  }
  std::size_t at = items.size();  // where the value goes; the end by default
  std::size_t first = items.size();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (is_child_with_tag(items[i], name)) {
      first = i;
      break;
    }
  // When no child has the tag, both insertions append the value at the end.
  if (first < items.size()) {
    if (kind == op::insert_before) {
      at = first;
    } else {
      // Before the first later child element with another tag.
      for (std::size_t i = first + 1; i < items.size(); ++i)
        if (is_child_element(items[i]) && !is_child_with_tag(items[i], name)) {
          // Texts and other items that are not child elements do not stop the search, so the value
          // lands behind a text that follows the last matching element. Without a later child of
          // another tag it goes to the end.
          at = i;
          break;
        }
    }
  }
  out.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(at));
  out.push_back(value);
  out.insert(out.end(), items.begin() + static_cast<std::ptrdiff_t>(at), items.end());
  return list_from(out);
}

qn_sexp* required(qn_sexp* where, const char* text) { return error_at(where, kErrInvalidParameter, "MakeElement", str_value(text)); }

}  // namespace

QN_NATIVE(qn_MakeElement) {
  GcScope scope("MakeElement");
  qn_sexp* working = eval_kept(env, item(form, 1));
  if (is_error(working)) return scope.keep(working);
  if (get_type(working) != SEXP_NULL && get_type(working) != SEXP_PAIR)
    return scope.keep(error_at(form, kErrTypeMismatch, "MakeElement", str_value("type missmatch")));
  // Holds the current list while the next operation evaluates its operands.
  KeptSlot kept;
  kept.set(working);
  for (qn_sexp* p = rest_after(form, 1); get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* operation = as_pair(p)->car;
    if (get_type(operation) != SEXP_PAIR) return scope.keep(required(form, "(Insert/Delete element is required)"));
    qn_sexp* head = as_pair(operation)->car;
    if (is_error(head)) return scope.keep(head);
    // The operation's name is taken as written, without evaluation; only its operands are
    // evaluated.
    if (get_type(head) != SEXP_SYMBOL) return scope.keep(required(operation, "(Insert/Delete element is required(symbol))"));
    const l_char* name = as_symbol(head)->name;
    op kind;
    if (text_is(name, "InsertAfter"))
      kind = op::insert_after;
    else if (text_is(name, "InsertBefore"))
      kind = op::insert_before;
    else if (text_is(name, "Delete"))
      kind = op::remove;
    else
      return scope.keep(required(operation, "(Invalid tag"));
    // Each operation works on the result of the one before, so (Delete a) followed by
    // (InsertBefore a v) appends v. The first error ends the run, and later operations are not
    // evaluated.
    qn_sexp* next = apply(env, operation, kind, kept.get());
    if (is_error(next)) return scope.keep(next);
    kept.set(next);
  }
  return scope.keep(kept.get());
}

// The arguments arrive unevaluated, so that the operations can be read as data here.
void init_MakeElement(qnisp_env* env) { register_native(env, "MakeElement", &qn_MakeElement, 0, nullptr, 2, 255); }
