// How the rows follow a frame's layer list: rows list the layers in the
// reverse order of the frame's list, and a change of the list becomes the
// fewest row inserts and deletes the walk below finds, so that rows of
// layers that stay keep their objects (and their selection and eye).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// What identifies a layer's row: the layer's resource, or for layers
// without one (those a view agent reports as a list) the layer id.
struct row_key {
  const void* resource = nullptr;
  std::int32_t id = 0;
  bool operator==(const row_key& other) const {
    return resource != nullptr || other.resource != nullptr ? resource == other.resource : id == other.id;
  }
};

// Walks the layer list in its order with a row index starting at the last
// row: a matching row steps the index down; a layer whose row lies before
// the index deletes the row at the index; any other layer gets a new row
// after the index (at 0 once the index is below 0). Rows left at and
// below the index at the end are deleted. `rows` is updated in step with
// each call of insert(index, layer number) and remove(index).
void follow_layers(std::vector<row_key>& rows, const std::vector<row_key>& layers,
                   const std::function<void(int index, int layer)>& insert,
                   const std::function<void(int index)>& remove);
