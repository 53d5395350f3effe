#include "app/mapframe/rows/row_follow.h"

#include <algorithm>

void follow_layers(std::vector<row_key>& rows, const std::vector<row_key>& layers,
                   const std::function<void(int index, int layer)>& insert,
                   const std::function<void(int index)>& remove) {
  int a = static_cast<int>(rows.size()) - 1;
  auto insert_at = [&](int index, int layer) {
    rows.insert(rows.begin() + index, layers[static_cast<std::size_t>(layer)]);
    insert(index, layer);
  };
  auto remove_at = [&](int index) {
    rows.erase(rows.begin() + index);
    remove(index);
  };
  for (int layer = 0; layer < static_cast<int>(layers.size());) {
    const row_key& key = layers[static_cast<std::size_t>(layer)];
    if (a < 0) {
      insert_at(0, layer);
      ++layer;
    } else if (rows[static_cast<std::size_t>(a)] == key) {
      --a;
      ++layer;
    } else if (std::find(rows.begin(), rows.begin() + a, key) != rows.begin() + a) {
      // The layer's row lies further down: the row at a is of a layer that
      // went (or moved), and the same layer is looked at again.
      remove_at(a);
      --a;
    } else {
      insert_at(a + 1, layer);
      ++layer;
    }
  }
  for (; a >= 0; --a) remove_at(a);
}
