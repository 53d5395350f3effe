// Lump lists as the metadata server gives them, read into sorted entries
// and options.
#include "viewer/radar/lump/lump.h"

#include "lang/values/value.h"
#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// Turns a lump reply into a linked list of entries sorted by order and then by name, and gathers
// the option forms met on the way into a lump_opt. xx_get_lr walks the reply once, passing
// well-formed entries to xx_insert_lr and options to lr_option, and then lets check_lr_opt hold
// the option's lump against the finished list. Elements of another shape are skipped, so one bad
// element does not lose the rest. The caller owns the returned list and releases it with free_lr.
bool head_is(qn_sexp* form, const char* name) {
  if (get_type(form) != SEXP_PAIR) return false;
  const l_char* head = symbol_name(as_pair(form)->car);
  if (head == nullptr) return false;
  std::size_t i = 0;
  // A head shorter than name stops here at its own terminator, so it is not read past its end; the
  // test after the loop refuses a longer one.
  for (; name[i] != 0; ++i)
    if (head[i] != static_cast<l_char>(static_cast<unsigned char>(name[i]))) return false;
  return head[i] == 0;
}

bool integer_at(qn_sexp* form, int n, std::int32_t* out) {
  qn_sexp* v = item(form, n);
  if (get_type(v) != SEXP_INTEGER) return false;
  *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(as_integer(v)->value));
  return true;
}

// (entry name path value1 order [value3]); false for another shape.
bool read_entry(qn_sexp* form, lr* out) {
  const int n = list_length(form);
  if (n != 5 && n != 6) return false;
  qn_sexp* name = item(form, 1);
  qn_sexp* path = item(form, 2);
  if (get_type(name) != SEXP_STRING || get_type(path) != SEXP_STRING) return false;
  // value1 may already be written when a later field fails, so out counts only when the result is
  // true.
  if (!integer_at(form, 3, &out->value1) || !integer_at(form, 4, &out->order)) return false;
  if (n == 6 && !integer_at(form, 5, &out->value3)) return false;
  out->name = as_string(name)->text;
  out->path = as_string(path)->text;
  return true;
}

// Before `b` in the list's order: a smaller key, or an equal key and a
// name that is not greater.
bool goes_after(const lr* existing, std::int32_t key, const radar_text& name) {
  // An equal order and name also count as before, so a duplicate lands behind the earlier one.
  return existing->order < key || (existing->order == key && !(name < existing->name));
}

}  // namespace

lr* xx_insert_lr(lr* list, const lr* entry, std::int32_t offset, const l_char* path, const char*, int) {
  auto* copy = new lr(*entry);
  copy->next = nullptr;
  // The shifted order must be set before the search, which compares it: order 3 with offset 10 is
  // placed as 13.
  copy->order = entry->order + offset;
  if (path != nullptr) copy->path = path;
  // Walking the links rather than the nodes lets an empty list and a new first entry work alike;
  // the head may change, so callers must take the returned pointer.
  lr** at = &list;
  while (*at != nullptr && goes_after(*at, copy->order, copy->name)) at = &(*at)->next;
  copy->next = *at;
  *at = copy;
  return list;
}

void lr_option(lump_opt* opt, qn_sexp* form) {
  for (qn_sexp* cell = get_type(form) == SEXP_PAIR ? as_pair(form)->cdr : nullptr; get_type(cell) == SEXP_PAIR;
       cell = as_pair(cell)->cdr) {
    qn_sexp* it = as_pair(cell)->car;
    std::int32_t value = 0;
    if (head_is(it, "destroy") && list_length(it) == 2 && integer_at(it, 1, &value)) {
      opt->destroy = value;
    } else if (head_is(it, "launch") && list_length(it) == 2 && integer_at(it, 1, &value)) {
      opt->launch = value;
    } else if (head_is(it, "fade") && (list_length(it) == 2 || list_length(it) == 3) && integer_at(it, 1, &value)) {
      std::int32_t second = 0;
      // Both numbers are read before either is stored, so a bad second one leaves the earlier fade
      // as it was.
      if (list_length(it) == 3 && !integer_at(it, 2, &second)) continue;
      opt->fade[0] = value;
      opt->fade[1] = second;
    } else if (head_is(it, "lump") && list_length(it) == 2 && get_type(item(it, 1)) == SEXP_STRING) {
      opt->lump = radar_text(as_string(item(it, 1))->text);
    }
  }
}

void check_lr_opt(lump_opt* opt, const lr* list, const l_char* name) {
  if (opt == nullptr || !opt->lump || name == nullptr) return;
  if (search_lr(list, name) != nullptr) return;
  opt->lump.reset();
  opt->changed = 1;
}

lr* xx_get_lr(lump_opt* opt, qn_sexp* form, const l_char* name, const char* file, int line) {
  lr* list = nullptr;
  if (get_type(form) != SEXP_PAIR) return nullptr;
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (head_is(element, "entry")) {
      lr entry;
      if (!read_entry(element, &entry)) continue;
      // Given a name, an order 0 entry under another name is left out and reported through
      // changed; entries of other orders stay whatever their name.
      if (name != nullptr && entry.order == 0 && entry.name != name) {
        if (opt != nullptr) opt->changed = 1;
        continue;
      }
      list = xx_insert_lr(list, &entry, 0, nullptr, file, line);
    } else if (head_is(element, "option") && opt != nullptr) {
      lr_option(opt, element);
    }
  }
  // Checked only after the loop, since an option may come before the entries it refers to.
  check_lr_opt(opt, list, name);
  return list;
}

const lr* search_lr(const lr* list, const l_char* name) {
  for (const lr* e = list; e != nullptr; e = e->next)
    if (e->name == name) return e;
  return nullptr;
}

void free_lr(lr* list) {
  while (list != nullptr) {
    lr* next = list->next;
    delete list;
    list = next;
  }
}

void init_lump_opt(lump_opt* opt) { *opt = lump_opt(); }

void free_lump_opt(lump_opt* opt) { opt->lump.reset(); }
