// List operations: car and cdr with their type errors, building, measuring,
// appending, reversing and indexing lists.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"


namespace {

qn_sexp* access_error(qn_sexp* value, const char* function, const char* message) {
  // The empty list has no position, even where the reader gave the
  // written () a header of its own.
  return error_msg_at(get_type(value) == SEXP_NULL ? nullptr : value, kErrTypeMismatch, function, message);
}

}  // namespace

qn_sexp* car(qn_sexp* value) {
  int type = get_type(value);
  if (type == SEXP_PAIR) return as_pair(value)->car;
  if (type == SEXP_ERROR) return value;
  return access_error(value, "car", "type missmatch in parameter");
}

qn_sexp* cdr(qn_sexp* value) {
  int type = get_type(value);
  if (type == SEXP_PAIR) return as_pair(value)->cdr;
  if (type == SEXP_ERROR) return value;
  return access_error(value, "cdr", "typemismatch in parameter");
}

qn_sexp* list_of(qn_sexp* const* items, int count) {
  if (count <= 0) return nullptr;
  // The heap lock is held so that no cell is lost to a collection before
  // it is linked.
  lock_mem();
  qn_sexp* head = cons(items[0], nullptr);
  qn_sexp* tail = head;
  for (int i = 1; i < count; ++i) {
    qn_sexp* cell = cons(items[i], nullptr);
    as_pair(tail)->cdr = cell;
    tail = cell;
  }
  unlock_mem();
  return head;
}

int list_length(qn_sexp* value) {
  int n = 0;
  for (;;) {
    int type = get_type(value);
    if (type == SEXP_NULL) return n;
    if (type != SEXP_PAIR) return -1;
    ++n;
    value = as_pair(value)->cdr;
  }
}

qn_sexp* list_error(qn_sexp* value) {
  // Depth first with an explicit stack of the rests still to visit, so
  // deep nesting costs heap, not fiber stack.
  struct pending {
    qn_sexp* rest;
    pending* below;
  };
  pending* stack = nullptr;
  qn_sexp* result = nullptr;
  qn_sexp* current = value;
  for (;;) {
    int type = get_type(current);
    if (type == SEXP_ERROR) {
      result = current;
      break;
    }
    if (type == SEXP_PAIR) {
      qn_sexp* element = as_pair(current)->car;
      int element_type = get_type(element);
      if (element_type == SEXP_ERROR) {
        result = element;
        break;
      }
      if (element_type == SEXP_PAIR) {
        stack = new pending{as_pair(current)->cdr, stack};
        current = element;
      } else {
        current = as_pair(current)->cdr;
      }
      continue;
    }
    // The end of one spine: null, or the atom of an improper list.
    if (stack == nullptr) {
      result = current;
      break;
    }
    pending* top = stack;
    stack = top->below;
    current = top->rest;
    delete top;
  }
  while (stack != nullptr) {
    pending* top = stack;
    stack = top->below;
    delete top;
  }
  return result;
}

qn_sexp* reverse(qn_sexp* value) {
  GcScope scope("reverse");
  qn_sexp* result = nullptr;
  for (; get_type(value) == SEXP_PAIR; value = as_pair(value)->cdr) result = cons(as_pair(value)->car, result);
  return scope.keep(result);
}

qn_sexp* append(qn_sexp* a, qn_sexp* b) {
  if (list_length(a) < 0 || list_length(b) < 0) return nullptr;
  GcScope scope("append");
  qn_sexp* reversed = nullptr;
  for (qn_sexp* p = a; p != nullptr && p->type == SEXP_PAIR; p = as_pair(p)->cdr) reversed = cons(as_pair(p)->car, reversed);
  for (qn_sexp* p = b; p != nullptr && p->type == SEXP_PAIR; p = as_pair(p)->cdr) reversed = cons(as_pair(p)->car, reversed);
  qn_sexp* result = nullptr;
  for (qn_sexp* p = reversed; p != nullptr; p = as_pair(p)->cdr) result = cons(as_pair(p)->car, result);
  return scope.keep(result);
}

qn_sexp* get_el(qn_sexp* value, int n) {
  if (n < 0) return nullptr;
  for (; get_type(value) == SEXP_PAIR; value = as_pair(value)->cdr, --n)
    if (n == 0) return as_pair(value)->car;
  return nullptr;
}

qn_sexp* get_el_by_symbol_v(qn_sexp* value, const l_char* name, const l_char* const* pairs, int pair_count) {
  for (; get_type(value) == SEXP_PAIR; value = as_pair(value)->cdr) {
    qn_sexp* element = as_pair(value)->car;
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(element)->car;
    if (get_type(head) != SEXP_SYMBOL || l_strcmp(as_symbol(head)->name, name) != 0) continue;
    bool all = true;
    for (int i = 0; i < pair_count && all; ++i) {
      const l_char* have = get_sf_attribute(as_symbol(head)->fields, pairs[2 * i]);
      const l_char* wanted = pairs[2 * i + 1];
      all = have != nullptr && wanted != nullptr && l_strcmp(have, wanted) == 0;
    }
    if (all) return element;
  }
  return nullptr;
}
