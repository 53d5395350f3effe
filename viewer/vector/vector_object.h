// Vector objects of a vector resource: polygons and polylines (type 1) and
// image marks (type 2), kept by code in an ordered tree (codes compare as
// unsigned numbers) and by box in the rect tree; each polygon owns a ring
// of points ordered by ordinal. Every allocation is charged to one
// process-wide object-memory counter.
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/object_color.h"
#include "viewer/vector/rect_tree.h"

#include <cstdint>
#include <map>

struct qn_sexp;

enum object_type : std::int32_t {
  kObjectPolygon = 1,
  kObjectMark = 2,
};

enum polygon_kind : std::int32_t {
  kPolygonClosed = 1,
  kPolygonOpen = 2,
};

// Bit 31 of a point id: the point closes its ring.
constexpr std::uint32_t kRingEnd = 0x80000000u;
constexpr std::uint32_t kOrdinalMask = 0x7fffffffu;

struct object_point {
  object_point* next;
  object_point* prev;
  vector_object* object;
  object_point* tile_next;
  std::uint32_t id;
  std::int32_t level_low, level_high;
  float x, y;
};

// Mark alignment: bits 0-3 vertical (0 top, 1 centre, 2 bottom), bits 4-7
// horizontal (0 left, 1 centre, 2 right).
constexpr std::int32_t kDefaultMarkAlign = 0x11;

struct vector_object {
  std::uint32_t code;
  std::int32_t type;
  object_color line_color;
  object_color padding_color;
  std::uint32_t flags;  // bits 0-1 information state, bit 3 label wanted, bits 4-7 scheme
  qz_rect box;
  float label_resolution;
  float drawn_resolution;
  std::int16_t level_low, level_high;  // -1, -1: every level
  std::int32_t pins;
  // Polygon part.
  std::int32_t kind;
  object_point ring;  // head of the point ring
  std::int32_t point_count;
  // The object's information, whether it came with the data or from a
  // GetInfo reply (state 1): the form, its card as the card style made
  // it, its on-map label's content, and the `name` attribute of the
  // form's head (malloc'd, or null). The values are held by the collector
  // through the resource.
  qn_sexp* information;
  qn_sexp* formatted;
  qn_sexp* onmap;
  char* information_name;
  // Mark part.
  char* image_url;
  std::uint32_t transparent;
  std::int32_t align;
  float mark_x, mark_y;
};

constexpr std::uint32_t kLabelWanted = 0x8u;

// The objects of one vector resource.
struct vector_store {
  std::map<std::uint32_t, vector_object*> codes;  // unsigned order
  rect_tree tree;
  float minrect[4];  // x0 > x1: unset
  std::uint32_t data_flags = 0;  // bit 0 polygons, bit 1 information, bit 2 marks
  // Draws of the coordinate system that passed the resource by; past
  // twice the spiral count the current level goes back to the coarsest.
  std::int32_t misses = 0;
  // Whether an object may hold a collector value (information, card,
  // on-map form). The collector walks the objects only then, and clears
  // it when a walk finds none: most stores (data without information)
  // hold none, and walking them after every collection cost as much as
  // the work that made the garbage. Whoever stores such a value sets it
  // first (mark_object_values), before anything can collect.
  bool holds_values = true;
};

// Sets the store's holds_values: one of its objects is about to be given a
// collector value.
inline void mark_object_values(vector_store* store) { store->holds_values = true; }

// ---- Object memory ----

constexpr std::int32_t kCodeNodeBytes = 40;
constexpr std::int32_t kPointBytes = static_cast<std::int32_t>(sizeof(object_point));
constexpr std::int32_t kObjectBytes = static_cast<std::int32_t>(sizeof(vector_object));

// Adds `size` (negative to return) to the counter; a negative total is a
// fault of the program.
void touch_obj_mem(std::int64_t size);
std::int64_t obj_mem_size();

// ---- Objects ----

// A store over the minimum rectangle (x0 > x1: unset).
void init_vector_store(vector_store* store, const qz_rect& minrect);
// Frees every object that is not pinned; true when none is left.
bool free_object_list(vector_store* store);

// A new object of the type with the code, entered in the code tree (not
// yet in the rect tree); null when the code is already taken.
vector_object* new_object(vector_store* store, std::int32_t type, std::uint32_t code);
vector_object* search_obj(const vector_store* store, std::uint32_t code);
// Removes and frees the object unless it is pinned (then false).
bool free_object(vector_store* store, vector_object* object);

// The object's box as its spatial-index key.
rt_key get_object_minrect(const vector_object* object);
// The object's level bits in the rect tree: bits level_low..level_high
// (levels from 31 up on bit 31), every bit without a level range.
std::uint32_t get_object_levels(const vector_object* object);
// Renews the object's rect-tree entry after its box changed from `old`.
void reindex_object(vector_store* store, vector_object* object, const qz_rect& old);

inline void pin_object(vector_object* object) { ++object->pins; }
inline void unpin_object(vector_object* object) { --object->pins; }

// Adds the point to the polygon's ring by ordinal, or moves the point of
// that ordinal (which keeps its own ring-end bit). The neighbours'
// positions go to *prev / *next (when given); result bit 0 / bit 1 say
// which were there. A point newly made goes to *made (when given; null
// when an existing point moved), so that its owner can file it.
int insert_point(vector_object* object, std::uint32_t id, float x, float y, std::int32_t low, std::int32_t high,
                 qz_point* prev, qz_point* next, object_point** made = nullptr);

// Grows a box (empty: x0 > x1) by a point.
void grow_box(qz_rect* box, float x, float y);
