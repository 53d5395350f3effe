/*
 * Builds tree views and rows for the tests and reads back what a view holds. Rows go in through
 * make_row, add_row and free_row, which add chains together using the column types it reads from
 * the view. Text cells are allocated strings whose pointers sit in the row's integer slots, so a
 * row has to be freed with the same types it was made with. ring and shown give the children of
 * one parent from two sides, the view's own order and the pane's model, so that a test can compare
 * them.
 */
#include "tests/toolkit/tree/tree_support.h"

#include "toolkit/tree/tree_text.h"

namespace tree_test {

using toolkit_qt_test::create;

VTreeView* new_tree(VObject* parent, const std::vector<std::uint8_t>& types, std::uint32_t attr) {
  std::vector<l_char*> titles;
  std::vector<std::int16_t> widths;
  for (std::size_t i = 0; i < types.size(); ++i) {
    titles.push_back(v_tree_text_from_utf8(("c" + std::to_string(i)).c_str()));
    widths.push_back(80);
  }
  // The argument only borrows the vectors' storage, and the titles are freed as soon as create
  // returns, so the view must hold its own copies by then.
  VTreeViewArg arg{static_cast<std::int32_t>(types.size()), types.data(), titles.data(), widths.data()};
  VObjectStatus st;
  st.attr = attr;
  auto* view = static_cast<VTreeView*>(create(&VTreeView::internal_new, VT_TREE_VIEW, parent, &arg, VSF_ATTR, &st));
  for (l_char* t : titles) v_tree_free_text(t);
  return view;
}

// Texts and numbers are consumed by separate counters, each in column order. For a check box, a
// text and a progress column, the texts {"t"} and numbers {0, 40} give 0, "t" and 40.
VTreeNode* make_row(const std::vector<std::uint8_t>& types, std::int32_t id, const std::vector<std::string>& texts,
                    const std::vector<std::int32_t>& numbers, bool editable) {
  auto* row = new VTreeNode(static_cast<int>(types.size()));
  row->id = id;
  row->editable = editable ? 1 : 0;
  std::size_t t = 0, n = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The mask strips flags such as kColEditable, so an editable text column still counts as text.
    if ((types[i] & kColKindMask) == kColText) {
      if (t < texts.size()) row->values[i] = reinterpret_cast<std::intptr_t>(v_tree_text_from_utf8(texts[t].c_str()));
      ++t;
    } else {
      if (n < numbers.size()) row->values[i] = numbers[n];
      ++n;
    }
  }
  return row;
}

void free_row(const std::vector<std::uint8_t>& types, VTreeNode* row) {
  for (std::size_t i = 0; i < types.size(); ++i)
    if ((types[i] & kColKindMask) == kColText) v_tree_free_text(reinterpret_cast<l_char*>(row->values[i]));
  delete row;
}

VExError add(VTreeView* view, std::int32_t id, std::int32_t parent, std::int32_t before, const std::string& text,
             bool editable) {
  std::vector<std::uint8_t> types(view->get_types(), view->get_types() + view->get_n_cols());
  // An empty text is replaced by "r" and the id, so row 7 reads "r7" and tests that ignore the
  // text still get distinct rows.
  VTreeNode* row = make_row(types, id, {text.empty() ? "r" + std::to_string(id) : text}, {}, editable);
  VExError r = view->add_row(row, parent != 0 ? &parent : nullptr, before != 0 ? &before : nullptr);
  free_row(types, row);
  return r;
}

std::vector<std::int32_t> ring(VTreeView* view, std::int32_t parent_id) {
  const VTreeNode* parent = parent_id != 0 ? view->get_node(parent_id) : nullptr;
  std::vector<std::int32_t> ids(64);
  // At most 64 ids are taken; the count is clipped before the resize, so a longer ring comes back
  // as its first 64.
  int n = view->ring_ids(parent, ids.data(), 64);
  ids.resize(static_cast<std::size_t>(std::min(n, 64)));
  return ids;
}

std::vector<std::int32_t> shown(VTreeView* view, std::int32_t parent_id) {
  DataBrowserItemID container = parent_id != 0 ? reinterpret_cast<DataBrowserItemID>(view->get_node(parent_id)) : 0;
  std::vector<std::int32_t> ids;
  // The pane's item ids are the addresses of the view's nodes, with 0 for the top level, so each
  // item can be cast back to its node to read the row id.
  for (DataBrowserItemID item : view->pane()->browser_model()->items_under(container))
    ids.push_back(reinterpret_cast<VTreeNode*>(item)->id);
  return ids;
}

std::string text_of(VTreeView* view, std::int32_t id, int column) {
  VTreeRowCopy copy = view->get_row(id);
  // A marker instead of an empty string keeps a missing row apart from a row whose text is empty.
  if (!copy) return "<none>";
  return v_tree_shown_text(copy.row->text(column)).toStdString();
}

namespace {
void on_select(VObject*, void* data, void*) { ++static_cast<Events*>(data)->selects; }
void on_edit(VObject*, void* data, void* arg) {
  static_cast<Events*>(data)->edits.push_back(*static_cast<VTreeRowEdit*>(arg));
}
}  // namespace

// The view gets a bare pointer to the events, so the struct must live as long as the view can
// still call the handlers.
void listen(VTreeView* view, Events* events) {
  view->set_select_event_handler(&on_select, events);
  view->set_row_edit_event_handler(&on_edit, events);
}

}  // namespace tree_test
