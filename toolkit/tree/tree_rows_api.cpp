/*
 * Converts row values between the language's kinds and the words a tree view stores, and prepares
 * the column data and attribute bits for creating one. Adding or setting builds a temporary row
 * with v_tree_make_row; the view takes its own copy and the temporary row is freed. Reading works
 * on copies the view hands out, so nothing here takes the view's lock itself. The functions
 * returning a VTreeResult first refuse a null pointer or another control type with VERR_NOT_FOUND.
 */
#include "toolkit/tree/tree_rows_api.h"

#include "toolkit/tree/tree_text.h"

#include <cstring>

namespace {

// Made with new[] and ended by 0, so that v_tree_free_text and the VTreeColumns destructor can
// both release it with delete[]. An empty text gives a lone 0, not null.
l_char* codes_of(const std::u32string& text) {
  auto* out = new l_char[text.size() + 1];
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<l_char>(text[i]);
  out[text.size()] = 0;
  return out;
}

bool is_tree_view(const VObject* view) { return view != nullptr && view->get_type() == VT_TREE_VIEW; }

}  // namespace

// The view is not checked here; callers do that first. Values beyond the last column are ignored,
// and columns without a value keep the 0 they were made with.
VTreeNode* v_tree_make_row(const VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values,
                           bool editable, const char* builtin, VTreeResult* result) {
  int count = view->get_n_cols();
  const std::uint8_t* types = view->get_types();
  auto* row = new VTreeNode(count);
  row->id = id;
  row->editable = editable ? 1 : 0;
  for (int i = 0; i < count && i < static_cast<int>(values.size()); ++i) {
    const VTreeValue& v = values[static_cast<std::size_t>(i)];
    bool fits = true;
    switch (types[i] & kColKindMask) {
      case kColCheckBox:
        // A set box is stored as -1: the integer 5 is kept as -1 and read back by v_tree_get_row
        // as 1.
        if (v.kind == VTreeValue::Kind::integer) row->values[i] = v.number != 0 ? -1 : 0;
        else fits = v.kind == VTreeValue::Kind::nil;
        break;
      case kColText:
        if (v.kind == VTreeValue::Kind::text) row->values[i] = reinterpret_cast<std::intptr_t>(codes_of(v.text));
        else fits = v.kind == VTreeValue::Kind::nil;
        break;
      case kColProgress:
        if (v.kind == VTreeValue::Kind::integer) row->values[i] = v.number;
        else fits = false;
        break;
      default: break;
    }
    if (!fits) {
      // A half-filled row can be freed this way because the columns not yet reached hold 0, which
      // delete[] accepts as null.
      v_tree_free_row(view, row);
      *result = VTreeResult::mismatch(builtin);
      return nullptr;
    }
  }
  *result = {};
  return row;
}

// The column types tell which words are text pointers, so the view must be the one the row was
// made for. Texts go first, as deleting the row frees only its array of words.
void v_tree_free_row(const VTreeView* view, VTreeNode* row) {
  if (row == nullptr) return;
  for (int i = 0; i < view->get_n_cols(); ++i)
    if ((view->get_types()[i] & kColKindMask) == kColText) v_tree_free_text(reinterpret_cast<l_char*>(row->values[i]));
  delete row;
}

VTreeResult v_tree_add_row(VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values,
                           std::optional<std::int32_t> parent, std::optional<std::int32_t> before, bool editable) {
  if (!is_tree_view(view)) return VTreeResult::from({VERR_NOT_FOUND, 0, 0}, "AddRow");
  VTreeResult result;
  VTreeNode* row = v_tree_make_row(view, id, values, editable, "AddRow", &result);
  if (row == nullptr) return result;
  // An id of 0 given as parent or before is a row id like any other.
  std::int32_t p = parent.value_or(0), b = before.value_or(0);
  VExError e = view->add_row(row, parent ? &p : nullptr, before ? &b : nullptr);
  // The view has stored a deep copy or refused the row; in both cases this one is still ours to
  // free.
  v_tree_free_row(view, row);
  return VTreeResult::from(e, "AddRow");
}

VTreeResult v_tree_set_row(VTreeView* view, std::int32_t id, const std::vector<VTreeValue>& values, bool editable) {
  if (!is_tree_view(view)) return VTreeResult::from({VERR_NOT_FOUND, 0, 0}, "SetRow");
  VTreeResult result;
  VTreeNode* row = v_tree_make_row(view, id, values, editable, "SetRow", &result);
  if (row == nullptr) return result;
  // Columns missing from a short list arrive as 0 and overwrite what was stored, so the whole row
  // is replaced.
  VExError e = view->set_row(row);
  v_tree_free_row(view, row);
  return VTreeResult::from(e, "SetRow");
}

VTreeResult v_tree_remove_row(VTreeView* view, std::int32_t id) {
  if (!is_tree_view(view)) return VTreeResult::from({VERR_NOT_FOUND, 0, 0}, "RemoveRow");
  return VTreeResult::from(view->remove_row(id), "RemoveRow");
}

VTreeResult v_tree_get_row(const VTreeView* view, std::int32_t id, std::vector<VTreeValue>* values) {
  if (!is_tree_view(view)) return VTreeResult::from({VERR_NOT_FOUND, 0, 0}, "GetRow");
  VTreeRowCopy copy = view->get_row(id);
  if (!copy) return VTreeResult::from({VERR_INVALID_PARAM, 0, 0}, "GetRow");
  // Cleared only once the row is found; a failed call leaves the caller's values as they were.
  values->clear();
  for (int i = 0; i < view->get_n_cols(); ++i) {
    std::intptr_t word = copy.row->values[i];
    switch (view->get_types()[i] & kColKindMask) {
      case kColCheckBox: values->push_back(VTreeValue::integer(word != 0 ? 1 : 0)); break;
      case kColText: {
        std::u32string text;
        if (const l_char* t = copy.row->text(i))
          for (; *t != 0; ++t) text.push_back(static_cast<char32_t>(*t));
        values->push_back(VTreeValue::string(std::move(text)));
        break;
      }
      default: values->push_back(VTreeValue::integer(static_cast<std::int32_t>(word))); break;
    }
  }
  return {};
}

VTreeResult v_tree_selected_rows(const VTreeView* view, std::vector<std::int32_t>* ids) {
  if (!is_tree_view(view)) return VTreeResult::from({VERR_NOT_FOUND, 0, 0}, "GetSelectedRows");
  VTreeSelection* selection = view->get_selection();
  // Null stands for a view no longer alive; an empty selection is an object whose count is 0.
  if (selection == nullptr) return VTreeResult::from({VERR_DESTROYED, 0, 0}, "GetSelectedRows");
  ids->assign(selection->ids, selection->ids + selection->count);
  delete selection;
  return {};
}

std::uint8_t vobj_col_type_from_name(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, "BOOL") == 0) return kColCheckBox;
  if (std::strcmp(name, "PERC") == 0) return kColProgress;
  if (std::strcmp(name, "TEXT") == 0) return kColText;
  return 0;
}

VTreeColumns::~VTreeColumns() {
  for (l_char* t : titles) delete[] t;
}

bool v_tree_columns_from_specs(const std::vector<VTreeColumnSpec>& specs, VTreeColumns* out, std::string* error) {
  // All columns are checked before the first title is allocated, so an error leaves `out`
  // untouched. A column lacking both width and type reports the width.
  for (const VTreeColumnSpec& spec : specs) {
    if (!spec.width) {
      *error = "width is not specified";
      return false;
    }
    std::uint8_t type = vobj_col_type_from_name(spec.type ? spec.type->c_str() : nullptr);
    if (type == 0) {
      *error = "unknown type";
      return false;
    }
  }
  for (const VTreeColumnSpec& spec : specs) {
    // The first pass has proved that type and width are present, hence the plain dereferences.
    std::uint8_t type = vobj_col_type_from_name(spec.type->c_str());
    out->types.push_back(static_cast<std::uint8_t>(type | (spec.editable ? kColEditable : 0)));
    out->titles.push_back(spec.title.empty() ? nullptr : codes_of(spec.title));
    out->widths.push_back(*spec.width);
  }
  return true;
}

std::uint32_t vobj_tree_view_attr(const char* selection, bool scrollbar_h, bool scrollbar_v, bool size_box_area) {
  std::uint32_t attr = kTreeSelectNone;
  // Any other name, or none, keeps kTreeSelectNone without an error.
  if (selection != nullptr && std::strcmp(selection, "single") == 0) attr = kTreeSelectSingle;
  else if (selection != nullptr && std::strcmp(selection, "multi") == 0) attr = kTreeSelectMulti;
  if (scrollbar_h) attr |= kTreeScrollH;
  if (scrollbar_v) attr |= kTreeScrollV;
  if (size_box_area) attr |= kTreeSizeBox;
  return attr;
}
