/*
 * Creates, finds and frees the objects of a vector store and keeps the code map, the rect tree and
 * the memory counter in step. new_object enters an object by code only; it reaches the rect tree
 * through reindex_object once it has a box, so an empty box means there is no tree entry.
 * insert_point changes the ring alone and leaves box and object levels to its caller, who must
 * then reindex. Each charge to the counter is matched by an equal return when the memory is freed.
 */
#include "viewer/vector/vector_object.h"

#include "runtime/system/panic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Vector objects change only on the viewer's event-loop thread, where
// tasks switch at waits alone, so no step of the counter is interrupted.
std::int64_t g_obj_mem = 0;

}  // namespace

void touch_obj_mem(std::int64_t size) {
  g_obj_mem += size;
  // A total below zero means more was returned than charged, so the program stops here.
  if (g_obj_mem < 0) er_panic("touch_obj_mem");
}

std::int64_t obj_mem_size() { return g_obj_mem; }

// An empty box becomes the point itself: (3, 4) gives 3, 4, 3, 4, and (1, 6) then widens it to 1,
// 4, 3, 6. A NaN would become a corner of an empty box, so callers must drop it first.
void grow_box(qz_rect* box, float x, float y) {
  if (box->x0 > box->x1) {
    *box = {x, y, x, y};
    return;
  }
  if (x < box->x0) box->x0 = x;
  if (x > box->x1) box->x1 = x;
  if (y < box->y0) box->y0 = y;
  if (y > box->y1) box->y1 = y;
}

rt_key get_object_minrect(const vector_object* object) {
  return {{object->box.x0, object->box.y0, object->box.x1, object->box.y1}};
}

std::uint32_t get_object_levels(const vector_object* object) {
  if (object->level_low < 0) return ~0u;
  // Levels from 31 up share bit 31: the draw's own level test sorts them.
  const int low = std::min<int>(object->level_low, 31);
  // A high below low counts as equal to low, so at least one bit is set.
  const int high = std::min<int>(std::max<int>(object->level_high, object->level_low), 31);
  // Level 31 is a case of its own because shifting a 32-bit value by 32 is undefined. Levels 2..4
  // give 0x1f here, and clearing the bits below 2 leaves 0x1c.
  const std::uint32_t upto_high = high == 31 ? ~0u : (1u << (high + 1)) - 1u;
  return upto_high & ~((1u << low) - 1u);
}

void init_vector_store(vector_store* store, const qz_rect& minrect) {
  store->minrect[0] = minrect.x0;
  store->minrect[1] = minrect.y0;
  store->minrect[2] = minrect.x1;
  store->minrect[3] = minrect.y1;
  init_rect_tree(&store->tree, store->minrect, get_object_minrect);
  // Has to be set before the first object is entered, since entries are filed under the level bits
  // it returns.
  store->tree.levels_of = &get_object_levels;
}

vector_object* new_object(vector_store* store, std::int32_t type, std::uint32_t code) {
  if (store->codes.count(code) != 0) return nullptr;
  touch_obj_mem(kObjectBytes + kCodeNodeBytes);
  // The zeroed memory supplies the null pointers, zero pins and clear flags; only fields with
  // another default are set below.
  auto* object = static_cast<vector_object*>(std::calloc(1, sizeof(vector_object)));
  object->code = code;
  object->type = type;
  object->line_color = object_color{};
  object->padding_color = object_color{};
  object->box = kEmptyRect;
  object->level_low = object->level_high = -1;
  // An empty ring is a head linked to itself. The links point into the object, so it must not be
  // moved or copied in memory.
  object->ring.next = object->ring.prev = &object->ring;
  object->kind = kPolygonOpen;
  object->transparent = kNoColor;
  object->align = kDefaultMarkAlign;
  store->codes.emplace(code, object);
  return object;
}

vector_object* search_obj(const vector_store* store, std::uint32_t code) {
  auto it = store->codes.find(code);
  return it == store->codes.end() ? nullptr : it->second;
}

namespace {

void free_points(vector_object* object) {
  object_point* p = object->ring.next;
  while (p != &object->ring) {
    object_point* next = p->next;
    std::free(p);
    touch_obj_mem(-kPointBytes);
    p = next;
  }
  object->ring.next = object->ring.prev = &object->ring;
  object->point_count = 0;
}

}  // namespace

bool free_object(vector_store* store, vector_object* object) {
  if (object->pins != 0) return false;
  auto it = store->codes.find(object->code);
  // The map must hold this very object under its code; a mismatch means the store is corrupt.
  if (it == store->codes.end() || it->second != object) er_panic("free_object(0)");
  store->codes.erase(it);
  // Done while the object is still whole, because the entry is found through the key read from its
  // box.
  if (!(object->box.x0 > object->box.x1)) delete_rect_tree(&store->tree, object);
  touch_obj_mem(-kCodeNodeBytes);
  switch (object->type) {
    case kObjectPolygon:
      free_points(object);
      break;
    case kObjectMark:
      std::free(object->image_url);
      break;
    default:
      er_panic("free_object(1)");
  }
  std::free(object->information_name);
  std::free(object);
  touch_obj_mem(-kObjectBytes);
  return true;
}

bool free_object_list(vector_store* store) {
  // Pinned objects stay; the caller clears again once their passes end.
  for (auto it = store->codes.begin(); it != store->codes.end();) {
    vector_object* object = it->second;
    // Step on first: free_object erases the current node, which invalidates only iterators to that
    // node.
    ++it;
    free_object(store, object);
  }
  return store->codes.empty();
}

void reindex_object(vector_store* store, vector_object* object, const qz_rect& old) {
  if (!(old.x0 > old.x1)) {
    qz_rect now = object->box;
    // The tree finds an entry by the object's current key, so the old box is put back for the
    // deletion.
    object->box = old;
    delete_rect_tree(&store->tree, object);
    object->box = now;
  }
  if (!(object->box.x0 > object->box.x1)) insert_rect_tree(&store->tree, object);
}

int insert_point(vector_object* object, std::uint32_t id, float x, float y, std::int32_t low, std::int32_t high,
                 qz_point* prev, qz_point* next, object_point** made) {
  object_point* head = &object->ring;
  if (made != nullptr) *made = nullptr;
  // The mask leaves 31 bits, so the signed value is never negative and compares correctly.
  const std::int32_t ordinal = static_cast<std::int32_t>(id & kOrdinalMask);
  auto ord = [](const object_point* p) { return static_cast<std::int32_t>(p->id & kOrdinalMask); };
  // Points mostly arrive in order: start from the end when the new one
  // comes last, so that building a ring costs no walk per point.
  object_point* at = head;
  object_point* found = nullptr;
  if (head->prev != head && ord(head->prev) < ordinal) {
    at = head;
  } else {
    // Stops at the same ordinal or the first larger one. In a ring 1, 3, 5 the ordinal 4 stops at
    // 5 and goes in before it; in an empty ring the new point goes in before the head.
    for (object_point* p = head->next; p != head; p = p->next) {
      if (ord(p) == ordinal) {
        found = p;
        break;
      }
      if (ord(p) > ordinal) {
        at = p;
        break;
      }
    }
  }
  object_point* point = found;
  if (point != nullptr) {
    point->x = x;
    point->y = y;
    point->level_low = low;
    point->level_high = high;
  } else {
    touch_obj_mem(kPointBytes);
    point = static_cast<object_point*>(std::calloc(1, sizeof(object_point)));
    point->id = id;
    point->x = x;
    point->y = y;
    point->level_low = low;
    point->level_high = high;
    point->object = object;
    // at->prev is read for both links and overwritten last.
    point->next = at;
    point->prev = at->prev;
    at->prev->next = point;
    at->prev = point;
    ++object->point_count;
    if (made != nullptr) *made = point;
  }
  // The head is no point, so the first and last points lack a neighbour; a point between two
  // others returns 3.
  int result = 0;
  if (point->prev != head) {
    if (prev != nullptr) *prev = {point->prev->x, point->prev->y};
    result |= 1;
  }
  if (point->next != head) {
    if (next != nullptr) *next = {point->next->x, point->next->y};
    result |= 2;
  }
  return result;
}
