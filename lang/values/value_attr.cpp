// Attribute chains of symbols: look-up and the copy-on-write changes that
// leave every existing node as it is.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"

// Attributes form a singly linked chain searched from the head, so the first node with a name
// wins. set_attribute changes the given symbol by putting a new node in front, while set_sym_field
// and replace_attribute leave the old chain untouched and return a chain or symbol to use in its
// place. Both rely on rebuild, which copies the nodes before the match and shares those after it.
qn_sym_field* new_sym_field(const l_char* name, const l_char* value, qn_sym_field* next) {
  // Held across all three allocations, so that no collection takes the node or the name copy
  // before they are linked.
  lock_mem();
  auto* f = static_cast<qn_sym_field*>(mmalloc(sizeof(qn_sym_field), &gc_qz_sym_field));
  f->next = next;
  f->name = heap_copy_lstr(name);
  f->value = heap_copy_lstr(value);
  unlock_mem();
  return f;
}

const l_char* get_sf_attribute(const qn_sym_field* chain, const l_char* name) {
  for (const qn_sym_field* f = chain; f != nullptr; f = f->next)
    if (f->name != nullptr && l_strcmp(f->name, name) == 0) return f->value;
  return nullptr;
}

const l_char* get_symbol_field(qn_sexp* value, const l_char* name) {
  if (get_type(value) != SEXP_SYMBOL) return nullptr;
  return get_sf_attribute(as_symbol(value)->fields, name);
}

void set_attribute(qn_sexp* symbol, const l_char* name, const l_char* value) {
  if (get_type(symbol) != SEXP_SYMBOL) return;
  lock_mem();
  as_symbol(symbol)->fields = new_sym_field(name, value, as_symbol(symbol)->fields);
  unlock_mem();
}

namespace {

// Returns the node, not its value, so that callers can tell a missing attribute from one whose
// value is null.
const qn_sym_field* find_field(const qn_sym_field* chain, const l_char* name) {
  for (const qn_sym_field* f = chain; f != nullptr; f = f->next)
    if (f->name != nullptr && l_strcmp(f->name, name) == 0) return f;
  return nullptr;
}

// Fresh copies of the nodes before `found`, then (value non-null) a fresh
// node for it, then the rest after it, shared. The heap lock is held.
qn_sym_field* rebuild(const qn_sym_field* chain, const qn_sym_field* found, const l_char* value) {
  // For a chain a, b, c with b found, a value gives new a, new b, old c, and nullptr gives new a,
  // old c. `found` must be a node of `chain`, since the loop stops at nothing else.
  qn_sym_field* head = nullptr;
  qn_sym_field** tail = &head;
  for (const qn_sym_field* f = chain; f != found; f = f->next) {
    *tail = new_sym_field(f->name, f->value, nullptr);
    tail = &(*tail)->next;
  }
  if (value != nullptr) {
    *tail = new_sym_field(found->name, value, nullptr);
    tail = &(*tail)->next;
  }
  *tail = found->next;
  return head;
}

}  // namespace

qn_sym_field* set_sym_field(qn_sym_field* chain, const l_char* name, const l_char* value) {
  const qn_sym_field* found = find_field(chain, name);
  if (found == nullptr) return value != nullptr ? new_sym_field(name, value, chain) : chain;
  lock_mem();
  qn_sym_field* result = rebuild(chain, found, value);
  unlock_mem();
  return result;
}

qn_sexp* replace_attribute(qn_sexp* symbol, const l_char* name, const l_char* value) {
  if (get_type(symbol) != SEXP_SYMBOL) return symbol;
  qn_symbol* sym = as_symbol(symbol);
  const qn_sym_field* found = find_field(sym->fields, name);
  if (found == nullptr && value == nullptr) return symbol;
  if (found != nullptr && value != nullptr && found->value != nullptr && l_strcmp(found->value, value) == 0)
    return symbol;
  // get_symbol and new_sym_field take the lock again inside, so it has to nest.
  lock_mem();
  auto* fresh = static_cast<qn_symbol*>(get_symbol(sym->name));
  fresh->fields = found != nullptr ? rebuild(sym->fields, found, value) : new_sym_field(name, value, sym->fields);
  unlock_mem();
  return fresh;
}
