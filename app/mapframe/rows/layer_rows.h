// The rows of a map frame's layers in a QN tree view: per layer one line
// (eye button, base button, information button and the layer's name, in
// the tree's direction) and a child line with the coordinate text of the
// pointer in that layer. The objects belong to the tree; the row records
// here say which objects belong to which layer.
#pragma once

#include "app/mapframe/rows/row_follow.h"
#include "app/mapframe/rows/row_texts.h"
#include "toolkit/image/vimage.h"
#include "toolkit/vstatus.h"

#include <cstdint>
#include <vector>

class VexDraw;
class VObject;
class VqnTreeView;
struct daviri_layer_status;

struct tv_shadow {
  std::uint32_t flags = 0;  // kRowHidden, kRowBaseLayer, kRowBaseLock
  row_key key;              // the layer's resource (or id)
  l_char* url = nullptr;    // the layer's entry URL, owned: the frame's name of the layer
  VObject* name = nullptr;  // static texts
  VObject* coordinate = nullptr;
  VexDraw* eye = nullptr;
  VexDraw* info = nullptr;
  VexDraw* base = nullptr;
  VObject* line_wrapper = nullptr;
  VObject* coordinate_wrapper = nullptr;
};

// The pictures of the buttons (any may be null: a button without pictures
// shows nothing) and their value handlers.
struct row_setup {
  VqnTreeView* tree = nullptr;
  std::int32_t direction = 0;  // the tree's; 4 is horizontal left to right
  VImage* const* eye_images = nullptr;   // 2
  VImage* const* info_images = nullptr;  // 2
  VImage* const* base_images = nullptr;  // 5
  VHandler eye_handler;
  VHandler base_handler;
};

struct layer_rows {
  std::vector<tv_shadow> rows;
  ~layer_rows();
};

// A new row at the index (0 to the row count) for the layer: flags are the
// layer's base bits, the eye shows the layer shown and the base button its
// base bits. False, with nothing added, when the tree makes no objects.
bool insert_tv_shadow(layer_rows* rows, const row_setup& setup, int index, const daviri_layer_status& layer);
// Removes the row's line from the tree and the record; nothing for an
// index outside the rows.
void delete_tv_shadow(layer_rows* rows, VqnTreeView* tree, int index);
// The first of the first `count` rows with the key, or null.
tv_shadow* shadow_search(layer_rows* rows, int count, const row_key& key);
// The row of a button (eye or base), or null.
tv_shadow* shadow_of_button(layer_rows* rows, const VObject* button);
// Sets a button's value with its value handler detached, so that the
// change is no click; the handler is attached again after.
void set_button_quietly(VexDraw* button, std::int32_t value, VHandler handler);
// Replaces a static text's descriptor.
void set_row_text(VObject* text, const l_char* value);
// A static text's descriptor, without terminator.
std::vector<l_char> row_text(VObject* text);
