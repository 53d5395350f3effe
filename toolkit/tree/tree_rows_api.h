// The row operations as the language's row builtins call them: values of
// the language's kinds checked against the column types, rows made and
// handed to the view, rows read back as values, and the column forms of
// the creator checked before anything is made. Every failure is a result,
// never a stop: a "type missmatch" named after the builtin, or the view's
// toolkit error.
#pragma once

#include "toolkit/tree/tree_view.h"

#include <optional>
#include <string>
#include <vector>

// One value of a row as the language gives it: the empty list, an integer
// or a string.
struct VTreeValue {
  enum class Kind { nil, integer, text } kind = Kind::nil;
  std::int32_t number = 0;
  std::u32string text;

  static VTreeValue nil() { return {}; }
  static VTreeValue integer(std::int32_t n) { return {Kind::integer, n, {}}; }
  static VTreeValue string(std::u32string t) { return {Kind::text, 0, std::move(t)}; }
  bool operator==(const VTreeValue&) const = default;
};

struct VTreeResult {
  enum class Kind { ok, type_mismatch, toolkit_error } kind = Kind::ok;
  VExError error;            // for toolkit_error
  const char* name = "";     // the builtin the error is named after
  std::string message;       // "type missmatch" for type errors

  bool ok() const { return kind == Kind::ok; }
  static VTreeResult mismatch(const char* builtin) { return {Kind::type_mismatch, {}, builtin, "type missmatch"}; }
  static VTreeResult from(VExError e, const char* builtin) {
    return e.code == 0 ? VTreeResult{} : VTreeResult{Kind::toolkit_error, e, builtin, {}};
  }
};

// A row for the view's columns; null with a "type missmatch" named after
// the builtin when a value has the wrong kind (BOOL: integer or nil, TEXT:
// string or nil, PERC: integer). A shorter list leaves the other columns
// empty. Free the row with v_tree_free_row.
VTreeNode* v_tree_make_row(const VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values,
                           bool editable, const char* builtin, VTreeResult* result);
void v_tree_free_row(const VTreeView* view, VTreeNode* row);

// AddRow, SetRow, RemoveRow and GetRow. A missing parent or before row is
// std::nullopt (the empty list).
VTreeResult v_tree_add_row(VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values,
                           std::optional<std::int32_t> parent, std::optional<std::int32_t> before, bool editable);
VTreeResult v_tree_set_row(VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values, bool editable);
VTreeResult v_tree_remove_row(VTreeView* view, std::int32_t id);
// The row's values as GetRow gives them: BOOL 1 or 0, TEXT a string (empty
// for none), PERC the integer. No such row: -1001.
VTreeResult v_tree_get_row(const VTreeView* view, std::int32_t id, std::vector<VTreeValue>* values);
// The selected ids in the view's order; -1005 for a destroyed view.
VTreeResult v_tree_selected_rows(const VTreeView* view, std::vector<std::int32_t>* ids);

// The column type codes by name: "BOOL" 98, "PERC" 112, "TEXT" 99; 0 for
// any other or none.
std::uint8_t vobj_col_type_from_name(const char* name);

// One Column form as read: width and type may be missing.
struct VTreeColumnSpec {
  std::optional<std::int16_t> width;
  std::optional<std::string> type;
  bool editable = false;
  std::u32string title;  // empty: none
};
// The creation data of the columns, or the error text the creator's
// "VTreeView::Column" error carries ("width is not specified", "unknown
// type"); nothing is made on error. The arrays live in `storage`.
struct VTreeColumns {
  std::vector<std::uint8_t> types;
  std::vector<l_char*> titles;
  std::vector<std::int16_t> widths;
  VTreeViewArg arg() const {
    return {static_cast<std::int32_t>(types.size()), types.data(), titles.data(), widths.data()};
  }
  VTreeColumns() = default;
  VTreeColumns(const VTreeColumns&) = delete;
  VTreeColumns& operator=(const VTreeColumns&) = delete;
  ~VTreeColumns();
};
bool v_tree_columns_from_specs(const std::vector<VTreeColumnSpec>& specs, VTreeColumns* out, std::string* error);

// The attribute word of the creator's attributes: selection "none",
// "single" or "multi" in bits 0-1, 0x10, 0x20 and 0x40 for the scroll bars
// and the size box.
std::uint32_t vobj_tree_view_attr(const char* selection, bool scrollbar_h, bool scrollbar_v, bool size_box_area);
