// Shared by the tree tests: a tree view with given columns in a window,
// rows made from short descriptions, and what the view's handlers got.
#pragma once

#include "tests/toolkit/qt/controls_support.h"
#include "toolkit/tree/data_browser.h"
#include "toolkit/tree/tree_view.h"

#include <string>
#include <vector>

namespace tree_test {

// Columns as type codes; titles "c0", "c1", ...; 80 pixels each.
VTreeView* new_tree(VObject* parent, const std::vector<std::uint8_t>& types, std::uint32_t attr = kTreeSelectMulti);

// A row for a view with these types: texts for text columns, numbers for
// the others (missing ones stay empty). The caller frees it with free_row.
VTreeNode* make_row(const std::vector<std::uint8_t>& types, std::int32_t id, const std::vector<std::string>& texts,
                    const std::vector<std::int32_t>& numbers = {}, bool editable = false);
void free_row(const std::vector<std::uint8_t>& types, VTreeNode* row);

// add_row with ids given as numbers, 0 meaning none.
VExError add(VTreeView* view, std::int32_t id, std::int32_t parent = 0, std::int32_t before = 0,
             const std::string& text = "", bool editable = false);

std::vector<std::int32_t> ring(VTreeView* view, std::int32_t parent_id);
// The ids the pane shows under a row (0: the top level), in order.
std::vector<std::int32_t> shown(VTreeView* view, std::int32_t parent_id);
std::string text_of(VTreeView* view, std::int32_t id, int column);

struct Events {
  int selects = 0;
  std::vector<VTreeRowEdit> edits;
};
void listen(VTreeView* view, Events* events);

}  // namespace tree_test
