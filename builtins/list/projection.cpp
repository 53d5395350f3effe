// Projection: the records of a table grouped by the values of named
// fields; each group is its key, (tag field...), followed by
// (table (record ...) ...) with its records newest first, and the groups
// come newest first.
#include "builtins/list/fields.h"
#include "builtins/list/registrars.h"
#include "builtins/list/table.h"
#include "builtins/registry/support.h"

namespace {

// The key of the group a record opens: its tag (the symbol record when it
// has none), then its field elements in reverse order of the field list.
qn_sexp* group_key(qn_sexp* record, const std::vector<qn_sexp*>& fields) {
  GcScope scope("group_key");
  qn_sexp* head = get_type(record) == SEXP_PAIR ? as_pair(record)->car : nullptr;
  qn_sexp* tag = get_type(head) == SEXP_SYMBOL ? head : n_get_symbol("record");
  qn_sexp* in_order = nullptr;  // each field consed on: the last field ends up first
  for (qn_sexp* f : fields) in_order = cons(record_field(record, f), in_order);
  return scope.keep(cons(tag, in_order));
}

qn_sexp* close_group(qn_sexp* key, qn_sexp* records) {
  return append(key, List(cons(n_get_symbol("table"), records), kListEnd));
}

}  // namespace

QN_NATIVE(qn_Projection) {
  qn_sexp* table = item(form, 1);
  // Null or a value that is not a table has no records to group.
  if (get_type(table) != SEXP_PAIR) return nullptr;
  GcScope scope("Projection");
  field_list fields = read_field_list(attributes);
  if (sort_option(attributes, "sort1")) {
    bool failed = false;
    table = sort_table(env, table, fields.names, &failed);
    if (failed) return scope.keep(table);
  }
  KeptSlot groups;   // closed groups, newest first
  KeptSlot key;      // the current group's key; null before the first record
  KeptSlot records;  // the current group's records, newest first
  bool open = false;
  for (qn_sexp* p = table; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* record = as_pair(p)->car;
    bool same = false;
    if (open) {
      call_result c = compare_by_fields(env, fields.names, key.get(), record);
      if (!c.is_integer) return scope.keep(c.other);
      same = c.integer == 0;
    }
    if (!same) {
      if (open) groups.set(cons(close_group(key.get(), records.get()), groups.get()));
      key.set(group_key(record, fields.names));
      records.set(nullptr);
      open = true;
    }
    records.set(cons(cons(n_get_symbol("record"), record_rest(record, fields.names)), records.get()));
  }
  if (open) groups.set(cons(close_group(key.get(), records.get()), groups.get()));
  return scope.keep(groups.get());
}

void init_Projection(qnisp_env* env) { register_native(env, "Projection", &qn_Projection, 1, nullptr, 2, 2); }
