// VTableView with its TR and TD forms, and ResizeTable. Cells taken by a
// span of an earlier row are skipped when a later row's cells are placed.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "toolkit/controls/table_view.h"

#include <cstdio>
#include <vector>

namespace {

// Makes a table and places the contents of its TR and TD forms in grid cells. Each TD is evaluated
// with the table as parent, and the objects it yields are attached at the next free column of its
// row. Occupancy remembers which cells earlier spans cover, so rows must be handled from top to
// bottom. ResizeTable works apart from this, on a table looked up by id.
qn_sexp* table_error(qn_sexp* where, const char* text) {
  return error_at(where, kErrVobjToolkit, "VTableView", str_value(text));
}

// The table's cells, free or taken, rows x cols.
class Occupancy {
 public:
  // Cells are stored row by row: with 3 columns, row 1, column 2 is index 1 * 3 + 2 = 5.
  Occupancy(int rows, int cols) : rows_(rows), cols_(cols), taken_(static_cast<std::size_t>(rows) * cols, false) {}
  // Does no range check, so the caller must have tested both indexes against the table size.
  bool taken(int r, int c) const { return taken_[static_cast<std::size_t>(r) * cols_ + c]; }
  // Clips the span to the table instead of failing: in a 2 x 3 table, a 2 x 2 span from row 1,
  // column 2 marks that one cell.
  void take(int row, int col, int rowspan, int colspan) {
    for (int r = row; r < row + rowspan && r < rows_; ++r)
      for (int c = col; c < col + colspan && c < cols_; ++c)
        if (r >= 0 && c >= 0) taken_[static_cast<std::size_t>(r) * cols_ + c] = true;
  }

 private:
  int rows_, cols_;
  std::vector<bool> taken_;
};

bool head_is(qn_sexp* list, const char* name) {
  const l_char* head = symbol_name(as_pair(list)->car);
  return head != nullptr && vobj_bytes(head) == name;
}

// A missing span attribute counts as 1, a cell that covers only itself.
int span_attr(qn_sexp* head, const char* name) {
  const l_char* t = get_symbol_field(head, vobj_lit(name));
  return t != nullptr ? vobj_atoi(t) : 1;
}

}  // namespace

QN_NATIVE(vobj_VTableView) {
  const l_char* rows_text = vobj_attr(attributes, "rows");
  const l_char* cols_text = vobj_attr(attributes, "cols");
  VTableSize size;
  bool sized = rows_text != nullptr && cols_text != nullptr;
  if (sized) size = {static_cast<std::int16_t>(vobj_atoi(rows_text)), static_cast<std::int16_t>(vobj_atoi(cols_text))};
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VTableView", &st, 0, sized ? &size : nullptr,
                                    vobj_class_of<VTableView>(VT_TABLE_VIEW));
  // Errors and tables reached through refer leave here, so their TR forms are not evaluated.
  if (get_type(got) != SEXP_INTEGER) return got;
  // Tested only after the return above, so a form that refers to an existing table needs no rows
  // or cols.
  if (!sized) return vobj_error_code(VERR_INVALID_PARAM, form);
  auto* table = static_cast<VTableView*>(obj);
  short rows = 0;
  short cols = 0;
  // The grid is sized by what the table itself reports, not by the attribute text.
  table->get_table_size(&rows, &cols);
  Occupancy grid(rows, cols);
  KeptSlot collected;
  qn_pair* tail = nullptr;
  int i = -1;
  qn_sexp* row_list = rest_after(form, 0);
  for (; get_type(row_list) == SEXP_PAIR; row_list = as_pair(row_list)->cdr) {
    qn_sexp* row = as_pair(row_list)->car;
    if (get_type(row) != SEXP_PAIR) return vobj_type_error(row, "VTableView");
    if (!head_is(row, "TR")) return table_error(row, "TR is expected");
    if (++i >= rows) return table_error(row, "too many TR");
    // Starts before the first column because the search below increments before it tests.
    int j = -1;
    qn_sexp* cells = as_pair(row)->cdr;
    for (; get_type(cells) == SEXP_PAIR; cells = as_pair(cells)->cdr) {
      qn_sexp* cell = as_pair(cells)->car;
      if (get_type(cell) != SEXP_PAIR) return vobj_type_error(cell, "VTableView");
      if (!head_is(cell, "TD")) return table_error(cell, "TD is expected");
      int rowspan = span_attr(as_pair(cell)->car, "rowspan");
      int colspan = span_attr(as_pair(cell)->car, "colspan");
      // Finds the next free column, testing the range before the grid is read. If the first TD of
      // row 0 has rowspan 2, the first TD of row 1 finds column 0 taken and lands in column 1. A
      // colspan earlier in the same row is stepped over likewise.
      do {
        if (++j >= cols) return table_error(cell, "too many TD");
      } while (grid.taken(i, j));
      qn_sexp* entries = vobj_eval_child(st.id, env, cell);
      if (is_error(entries)) return entries;
      // One TD may yield several objects; all of them are attached to the same cell with the same
      // spans.
      for (qn_sexp* e = entries; get_type(e) == SEXP_PAIR; e = as_pair(e)->cdr) {
        qn_sexp* id = get_el(as_pair(e)->car, 1);
        if (get_type(id) != SEXP_INTEGER) return vobj_type_error(cell, "VTableView");
        VObject* child = vobj_live(as_integer(id)->value);
        if (child == nullptr) return vobj_error_code(VERR_INVALID_PARENT, form);
        table->attach_child(child, static_cast<short>(i), static_cast<short>(j), static_cast<short>(rowspan),
                            static_cast<short>(colspan));
        grid.take(i, j, rowspan, colspan);
        std::fprintf(stderr, "attach child %d %d %d %d\n", i, j, rowspan, colspan);
        // Fresh list cells join the entries of all TDs into one list without relinking the list
        // each evaluation returned.
        qn_sexp* copy = cons(as_pair(e)->car, nullptr);
        if (tail == nullptr) collected.set(copy);
        else tail->cdr = copy;
        tail = as_pair(copy);
      }
    }
    if (get_type(cells) != SEXP_NULL) return vobj_type_error(row, "VTableView");
  }
  // A list that does not end in the empty list is noticed only here, after its rows have been
  // attached.
  if (get_type(row_list) != SEXP_NULL) return vobj_type_error(form, "VTableView");
  std::fflush(stdout);
  return vobj_get_id_list(st.id, collected.get(), attributes, 0);
}

QN_NATIVE(vobj_ResizeTable) {
  // All three arguments are checked first, because as_integer is applied to them without a further
  // test.
  for (int k = 1; k <= 3; ++k)
    if (get_type(item(form, k)) != SEXP_INTEGER) return vobj_type_error(form, "ResizeTable");
  auto* table = dynamic_cast<VTableView*>(vobj_live(as_integer(item(form, 1))->value));
  // Covers both an id with no live object and an object that is not a table.
  if (table == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  return vobj_get_error(table->resize_table(static_cast<short>(as_integer(item(form, 2))->value),
                                            static_cast<short>(as_integer(item(form, 3))->value)),
                        form);
}

void init_vobj_table_view(qnisp_env* env) {
  register_native(env, "VTableView", &vobj_VTableView, 0, nullptr, 1, 255);
  // The counts include the builtin's own name, so 4 means exactly the three arguments read above.
  register_native(env, "ResizeTable", &vobj_ResizeTable, 1, nullptr, 4, 4);
}
