// NaturalJoin: the join of two tables of records on named fields, and the
// table helpers it shares with Projection.
#include "builtins/list/fields.h"
#include "builtins/list/registrars.h"
#include "builtins/list/sort.h"
#include "builtins/list/table.h"
#include "builtins/registry/support.h"

qn_sexp* record_rest(qn_sexp* record, const std::vector<qn_sexp*>& fields) {
  GcScope scope("record_rest");
  qn_sexp* p = record;
  // Only a symbol in first place is taken as the tag; symbols further on are kept as elements.
  if (get_type(p) == SEXP_PAIR && get_type(as_pair(p)->car) == SEXP_SYMBOL) p = as_pair(p)->cdr;
  qn_sexp* reversed = nullptr;
  for (; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* element = as_pair(p)->car;
    bool is_field = false;
    if (get_type(element) == SEXP_PAIR && get_type(as_pair(element)->car) == SEXP_SYMBOL)
      for (qn_sexp* f : fields)
        if (l_strcmp(as_symbol(f)->name, as_symbol(as_pair(element)->car)->name) == 0) is_field = true;
    // Each element headed by a field name is dropped, not just the first: with the field id, (p
    // (id 7) (x 1)) leaves ((x 1)).
    if (!is_field) reversed = cons(element, reversed);
  }
  return scope.keep(reverse(reversed));
}

qn_sexp* sort_table(qnisp_env* env, qn_sexp* table, const std::vector<qn_sexp*>& fields, bool* failed) {
  qn_sexp* failure = nullptr;
  qn_sexp* sorted =
      sort_list(table, [&](qn_sexp* a, qn_sexp* b) { return compare_by_fields(env, fields, a, b); }, failed, &failure);
  // The same return value carries either the table or the failure, so callers must test *failed
  // before using it.
  return *failed ? failure : sorted;
}

QN_NATIVE(qn_NaturalJoin) {
  qn_sexp* table1 = item(form, 1);
  qn_sexp* table2 = item(form, 2);
  if (get_type(table1) != SEXP_PAIR || get_type(table2) != SEXP_PAIR) return nullptr;
  GcScope scope("NaturalJoin");
  field_list fields = read_field_list(attributes);
  bool failed = false;
  if (sort_option(attributes, "sort1")) {
    table1 = sort_table(env, table1, fields.names, &failed);
    if (failed) return scope.keep(table1);
  }
  if (sort_option(attributes, "sort2")) {
    table2 = sort_table(env, table2, fields.names, &failed);
    if (failed) return scope.keep(table2);
  }
  KeptSlot joined;  // newest first, which is the order of the result
  qn_sexp* p = table1;
  qn_sexp* q = table2;
  // A merge over two tables that must both ascend by the fields; with sort1 or sort2 off, that
  // table has to arrive in this order or matches are missed. The side with the smaller key
  // advances, since nothing further on in the other table can equal it.
  while (get_type(p) == SEXP_PAIR && get_type(q) == SEXP_PAIR) {
    qn_sexp* a = as_pair(p)->car;
    call_result c = compare_by_fields(env, fields.names, a, as_pair(q)->car);
    if (!c.is_integer) return scope.keep(c.other);
    if (c.integer < 0) {
      p = as_pair(p)->cdr;
    } else if (c.integer > 0) {
      q = as_pair(q)->cdr;
    } else {
      // Only r moves through the equal rows while q stays at their start, so the next record of
      // table1 with the same key meets them all again: two rows against three give six.
      for (qn_sexp* r = q; get_type(r) == SEXP_PAIR; r = as_pair(r)->cdr) {
        qn_sexp* b = as_pair(r)->car;
        // The row at q was already found equal above, so only the later ones are compared.
        if (r != q) {
          call_result same = compare_by_fields(env, fields.names, a, b);
          if (!same.is_integer) return scope.keep(same.other);
          if (same.integer != 0) break;
        }
        // The fields come from a alone; b adds just its remaining elements.
        joined.set(cons(append(a, record_rest(b, fields.names)), joined.get()));
      }
      p = as_pair(p)->cdr;
    }
  }
  return scope.keep(joined.get());
}

void init_NaturalJoin(qnisp_env* env) { register_native(env, "NaturalJoin", &qn_NaturalJoin, 1, nullptr, 3, 3); }
