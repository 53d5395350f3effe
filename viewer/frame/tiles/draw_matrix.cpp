/*
 * Keeps one quadtree of tiles per resource and a single ring through all of them, so a tile can be
 * reached by position through its parent and by recency through the ring. digging_matrix walks
 * down from a root, moves each tile it visits to the front and flags the ones to load. get_next_dm
 * searches the ring for a flagged tile, and _list_request swaps its wanted flag for the loaded one
 * and collects the ancestors it completes. dm_discard_to takes leaves from the old end. Links and
 * flags belong to dm_lock, which some functions take themselves and others expect to be held.
 */
#include "viewer/frame/tiles/draw_matrix.h"

#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/frame/tiles/dm_resource.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/vector/vector_object.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

SEM* dm_lock = nullptr;
draw_matrix dm_h{};
std::int32_t dm_nos = 0;
bool scan_flag = false;
bool dg_write_lock = false;
std::int32_t dm_spiral_count = 4;
const std::int32_t* dm_spiral_source = nullptr;

std::int32_t dm_spiral() { return dm_spiral_source != nullptr ? *dm_spiral_source : dm_spiral_count; }

namespace {

// The one-entry cache of get_dm.
draw_matrix* dm_cache = nullptr;
// Only compared, never followed: it tells which resource dm_cache was looked up for.
resource_entry* dm_cache_resource = nullptr;
std::int32_t g_ac_offset = 0;
bool g_ac_fixed = false;
std::int32_t g_ac_fixed_value = 0;

// Leaves the tile pointing at itself, so unlinking it a second time changes nothing; free_dm can
// therefore run on a tile dm_discard_to has already taken out.
void ring_unlink(draw_matrix* tile) {
  tile->previous->next = tile->next;
  tile->next->previous = tile->previous;
  tile->next = tile->previous = tile;
}

// Does not release the tile's old place: a tile already in the ring must go through ring_unlink
// first, or its old neighbours keep pointing at it.
void ring_push_front(draw_matrix* tile) {
  tile->next = dm_h.next;
  tile->previous = &dm_h;
  dm_h.next->previous = tile;
  dm_h.next = tile;
}

// Lock helpers: before init_draw_matrix_ring nothing is locked (the
// tests of the pure parts run without the scheduler's locks).
struct dm_guard {
  dm_guard() {
    if (dm_lock != nullptr) i_lock_task(dm_lock);
  }
  ~dm_guard() {
    if (dm_lock != nullptr) i_unlock_task(dm_lock, "dm_lock");
  }
  // A copy would unlock dm_lock a second time when it is destroyed.
  dm_guard(const dm_guard&) = delete;
  dm_guard& operator=(const dm_guard&) = delete;
};

// Closed on all sides: a rectangle ending at x = 10 meets a tile starting at x = 10.
bool meets(const qz_rect& a, const qz_rect& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Half open, unlike meets: a point on the edge shared by two neighbouring tiles belongs only to
// the one that starts there.
bool contains(const qz_rect& r, float x, float y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

// Visits a tile before its children, so after the walk the children lie nearer the front of the
// ring than their parent. The tiles passed on the way down are refreshed too, but only those at
// the asked level are flagged and counted.
void _digging(std::int32_t* counter, std::int32_t requester, resource_entry* resource, draw_matrix* tile,
              const qz_rect& rect, std::int32_t level, const dm_pending_check& pending) {
  dm_resource* r = dm_resource_of(resource);
  ring_unlink(tile);
  ring_push_front(tile);
  tile->access_time = get_ac_time();
  tile->resource = resource;
  // This stamp is what dm_fresh later compares with the resource's running counter.
  tile->draw_counter = r->draw_counter;
  if (tile->level == level && (tile->flags & kDmLoaded) == 0) {
    // Asked only when the tile turns wanted; a tile still wanted from an earlier draw is counted
    // again without a new check.
    if ((tile->flags & kDmWanted) == 0 && pending) pending(tile);
    tile->flags = static_cast<std::int16_t>(tile->flags | kDmWanted);
    tile->requester = requester;
    ++*counter;
  }
  if (tile->level <= level || tile->level == 0) return;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // Each level doubles the indices: tile (3, 1) has children in columns 6 and 7 and rows 2 and
      // 3.
      const qz_rect child = tile_rect(resource->vector, tile->level - 1, 2 * tile->ix + i, 2 * tile->iy + j);
      if (!meets(child, rect)) continue;
      // new_draw_matrix records the slot's address in the child but does not fill the slot; the
      // assignment through this reference does.
      draw_matrix*& slot = tile->children[j + 2 * i];
      if (slot == nullptr) slot = new_draw_matrix(requester, resource, tile, i, j);
      _digging(counter, requester, resource, slot, rect, level, pending);
    }
}

}  // namespace

void init_draw_matrix_ring() {
  if (dm_lock == nullptr) i_new_lock(&dm_lock, kDmLockNumber);
  // An empty ring is the head linked to itself, which spares the push and unlink steps any null
  // checks.
  dm_h.next = dm_h.previous = &dm_h;
  dm_nos = 0;
  scan_flag = false;
  dg_write_lock = false;
  dm_cache = nullptr;
  dm_cache_resource = nullptr;
}

std::int32_t get_ac_time() {
  if (g_ac_fixed) return g_ac_fixed_value;
  static const auto start = std::chrono::steady_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::int32_t>(seconds.count()) + g_ac_offset;
}

void set_ac_time_for_test(std::int32_t seconds) {
  g_ac_fixed = true;
  g_ac_fixed_value = seconds;
}

// ---- Geometry ----

qz_point level_pitch(const draw_qz& data, std::int32_t level) {
  const std::int32_t top = data.levels > 0 ? data.levels - 1 : 0;
  qz_point p = data.pitches[std::min(std::max(level, 0), top)];
  // Above the top level there is no stored pitch. With 3 levels, level 4 starts from pitches[2]
  // and doubles twice, giving four times the top pitch.
  for (std::int32_t l = top; l < level; ++l) {
    p.x *= 2;
    p.y *= 2;
  }
  return p;
}

std::int32_t root_level(const draw_qz& data, const qz_rect& rect) {
  const std::int32_t top = data.levels > 0 ? data.levels - 1 : 0;
  const qz_rect root = tile_rect(data, top, 0, 0);
  // Only the far edges are compared, because tile (0, 0) starts at the tile origin on every level.
  // With origin 0 and a top pitch of 100, a rectangle reaching 150 gets top + 1, whose tile is 200
  // wide.
  return root.x1 >= rect.x1 && root.y1 >= rect.y1 ? top : top + 1;
}

qz_rect tile_rect(const draw_qz& data, std::int32_t level, std::int32_t ix, std::int32_t iy) {
  const qz_point p = level_pitch(data, level);
  // Worked out in double and rounded to float only at the end, so a large tile index does not lose
  // digits on the way.
  const double x0 = double{data.tile_origin.x} + double{p.x} * ix, y0 = double{data.tile_origin.y} + double{p.y} * iy;
  return qz_rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + p.x),
                 static_cast<float>(y0 + p.y)};
}

qz_rect dm_rect(const draw_matrix* tile) {
  return tile_rect(tile->resource->vector, tile->level, tile->ix, tile->iy);
}

// ---- Tiles ----

draw_matrix* new_draw_matrix(std::int32_t requester, resource_entry* resource, draw_matrix* parent, int i, int j) {
  // Lets tiles be made before init_draw_matrix_ring has run, when the head is still all null.
  if (dm_h.next == nullptr) dm_h.next = dm_h.previous = &dm_h;
  // The zeroed memory supplies the empty children, the clear flags and, for a root, level 0 at (0,
  // 0). It must be released with std::free, as free_dm does.
  auto* tile = static_cast<draw_matrix*>(std::calloc(1, sizeof(draw_matrix)));
  if (tile == nullptr) er_panic("new_draw_matrix(0)");
  touch_obj_mem(kDrawMatrixBytes);
  if (parent != nullptr) {
    // Example: child i = 1, j = 0 of tile (3, 1) at level 3 becomes tile (7, 2) at level 2 and
    // belongs in slot 2.
    if (parent->level <= 0) er_panic("new_draw_matrix(1)");
    tile->level = static_cast<std::int16_t>(parent->level - 1);
    tile->ix = i + 2 * parent->ix;
    tile->iy = j + 2 * parent->iy;
    tile->parent_slot = &parent->children[j + 2 * i];
    tile->parent = parent;
  }
  tile->resource = resource;
  tile->requester = requester;
  dm_resource* r = dm_resource_of(resource);
  tile->draw_counter = r != nullptr ? r->draw_counter : 0;
  tile->access_time = get_ac_time();
  ++dm_nos;
  ring_push_front(tile);
  return tile;
}

void free_dm(draw_matrix* tile) {
  if (tile == nullptr) return;
  for (draw_matrix*& child : tile->children) {
    draw_matrix* c = child;
    // The slot and the child's way back to it are both cleared before the recursion, so the child
    // does not write into the array being walked.
    child = nullptr;
    if (c != nullptr) {
      c->parent_slot = nullptr;
      free_dm(c);
    }
  }
  if (tile->parent_slot != nullptr) *tile->parent_slot = nullptr;
  if (dm_cache == tile) dm_cache = nullptr;
  // Has to happen before the memory is released: a later tile may be given the same address and
  // would be taken for this one.
  if (dm_resource* r = dm_resource_of(tile->resource)) r->tile_objects.erase(tile);
  ring_unlink(tile);
  std::free(tile);
  touch_obj_mem(-kDrawMatrixBytes);
  --dm_nos;
}

draw_matrix* _get_root_dm(resource_entry* resource) {
  dm_resource* r = dm_resource_of(resource);
  if (r->root != nullptr) return r->root;
  draw_matrix* root = new_draw_matrix(0, resource, nullptr, 0, 0);
  const std::int32_t level = root_level(resource->vector, resource->minrect);
  // Must be set before any child is made, since new_draw_matrix derives the child's level from it
  // and stops the program for a parent at level 0.
  root->level = static_cast<std::int16_t>(level);
  // A root above the top level has no data of its own.
  if (level >= resource->vector.levels) root->flags = kDmLoaded;
  r->root = root;
  return root;
}

void free_resource_dm(resource_entry* resource) {
  dm_guard guard;
  dm_resource* r = dm_resource_of(resource);
  if (r->root != nullptr) free_dm(r->root);
  // A root has no parent slot for free_dm to clear, so the resource's own pointer is reset here.
  r->root = nullptr;
  if (dm_cache_resource == resource) dm_cache = nullptr;
}

namespace {

// The tiles under `tile`, each after its children.
void post_order(draw_matrix* tile, std::vector<draw_matrix*>* out) {
  for (draw_matrix* c : tile->children)
    if (c != nullptr) post_order(c, out);
  out->push_back(tile);
}

}  // namespace

bool dm_free_resource_tiles(resource_entry* resource, const std::function<bool(draw_matrix*)>& drop_points) {
  std::vector<draw_matrix*> order;
  {
    dm_guard guard;
    dm_resource* r = dm_resource_of(resource);
    if (r == nullptr || r->root == nullptr) return true;
    post_order(r->root, &order);
    // The whole tree is checked before the first tile is freed, so a refusal here leaves it
    // untouched.
    for (const draw_matrix* t : order)
      if ((t->flags & kDmInFlight) != 0) return false;
  }
  // Only the scan task lists tiles and frees them, and it runs this: the
  // tiles listed stay. A draw may add children meanwhile; they hold no
  // points yet and go with their parent.
  for (draw_matrix* t : order) {
    if (drop_points && !drop_points(t)) return false;
    dm_guard guard;
    dm_resource* r = dm_resource_of(resource);
    if (r->root == t) r->root = nullptr;
    free_dm(t);
  }
  return true;
}

void digging_matrix(std::int32_t* counter, std::int32_t requester, resource_entry* resource, const qz_rect& rect,
                    std::int32_t level, const dm_pending_check& pending) {
  if (resource == nullptr || resource->vector.levels <= 0 || rect_is_empty(rect)) return;
  dm_guard guard;
  draw_matrix* root = _get_root_dm(resource);
  // With a root at level 4, asking for level 6 digs at 4, and asking for -1 digs at 0.
  if (level > root->level) level = root->level;
  _digging(counter, requester, resource, root, rect, level < 0 ? 0 : level, pending);
}

draw_matrix* get_dm_of_position(resource_entry* resource, std::int32_t level, float x, float y) {
  dm_resource* r = dm_resource_of(resource);
  draw_matrix* tile = r != nullptr ? r->root : nullptr;
  while (tile != nullptr && tile->level > level) {
    draw_matrix* next = nullptr;
    for (draw_matrix* child : tile->children) {
      if (child == nullptr) continue;
      const qz_rect cr = dm_rect(child);
      // The half-open test can never succeed for an empty rectangle, so the first child that has
      // one is taken whatever the point.
      if (rect_is_empty(cr) || contains(cr, x, y)) {
        next = child;
        break;
      }
    }
    tile = next;
  }
  // The descent also ends when no child holds the point, or at once when the root lies below the
  // asked level; both answer null.
  return tile != nullptr && tile->level == level ? tile : nullptr;
}

draw_matrix* get_dm(resource_entry* resource, std::int32_t level, float x, float y) {
  if (dm_cache != nullptr && dm_cache_resource == resource && dm_cache->level == level) {
    const qz_rect r = dm_rect(dm_cache);
    if (rect_is_empty(r) || contains(r, x, y)) return dm_cache;
  }
  draw_matrix* tile = get_dm_of_position(resource, level, x, y);
  // A failed search is stored as null, which never counts as a hit, so the next call searches
  // again and can find a tile made in between.
  dm_cache = tile;
  dm_cache_resource = resource;
  return tile;
}

// ---- Choosing and listing ----

bool dm_fresh(const draw_matrix* tile) {
  dm_resource* r = dm_resource_of(tile->resource);
  // With a spiral count of 4 and a resource counter of 20 the bound is 14: a tile stamped 15 is
  // fresh, one stamped 14 is stale. The 64-bit step keeps the subtraction from overflowing.
  return std::int64_t{r->draw_counter} - dm_spiral() - 2 < tile->draw_counter;
}

namespace {

// The fresh wanted tiles in ring order; stale wanted tiles lose the flag.
template <typename F>
void for_fresh_wanted(F&& visit) {
  for (draw_matrix* t = dm_h.next; t != nullptr && t != &dm_h; t = t->next) {
    if ((t->flags & kDmWanted) == 0) continue;
    if (!dm_fresh(t)) {
      t->flags = static_cast<std::int16_t>(t->flags & ~kDmWanted);
      continue;
    }
    // A visitor that answers false ends the walk, so stale tiles further on keep their flag until
    // a later walk reaches them.
    if (!visit(t)) return;
  }
}

float first_limit(const draw_matrix* t) { return dm_resource_of(t->resource)->first_resolution_limit; }

}  // namespace

draw_matrix* get_next_dm2(const dm_speed_of& speed) {
  draw_matrix* found = nullptr;
  for_fresh_wanted([&](draw_matrix* t) {
    const int mark = speed ? speed(t) : 0;
    if (mark == 0 || mark == 1) {
      found = t;
      return false;
    }
    return true;
  });
  return found;
}

draw_matrix* get_next_dm1() {
  draw_matrix* chosen = nullptr;
  for_fresh_wanted([&](draw_matrix* t) {
    // The strict comparison keeps the first of equals, which is the more recently wanted one.
    if (chosen == nullptr || t->estimated_seconds < chosen->estimated_seconds) chosen = t;
    return chosen->estimated_seconds != 0;
  });
  if (chosen == nullptr) return nullptr;
  const float limit = first_limit(chosen);
  if (limit == 0) return chosen;
  draw_matrix* replacement = nullptr;
  for_fresh_wanted([&](draw_matrix* t) {
    // A tile whose resource has a lower limit may take over if it costs at most 2 seconds more:
    // against a choice of 3 seconds, 5 is accepted and 6 is not. The last match in ring order
    // wins.
    if (t != chosen && !(first_limit(t) >= limit) && t->estimated_seconds <= chosen->estimated_seconds + 2)
      replacement = t;
    return true;
  });
  return replacement != nullptr ? replacement : chosen;
}

draw_matrix* get_next_dm(const dm_speed_of& speed) {
  // Tiles of servers marked slow get their turn only when no other fresh tile is wanted.
  if (draw_matrix* fast = get_next_dm2(speed)) return fast;
  return get_next_dm1();
}

bool _list_request(draw_matrix* tile, dm_request_list* out) {
  out->count = 0;
  tile->flags = static_cast<std::int16_t>(tile->flags & ~kDmWanted);
  for (draw_matrix* a = tile->parent; a != nullptr; a = a->parent) {
    // An ancestor that stays unloaded is flagged again when a later draw digs for it.
    a->flags = static_cast<std::int16_t>(a->flags & ~kDmWanted);
    a->estimated_seconds = 0;
    a->split_level = 0;
  }
  // Set before the walk upwards, because the parent's test for four loaded children counts this
  // tile.
  tile->flags = static_cast<std::int16_t>(tile->flags | kDmLoaded);
  out->tiles[out->count++] = tile;
  out->level = out->top_level = tile->level;
  const qz_rect r = dm_rect(tile);
  const qz_rect& m = tile->resource->minrect;
  out->rect = qz_rect{std::max(r.x0, m.x0), std::max(r.y0, m.y0), std::min(r.x1, m.x1), std::min(r.y1, m.y1)};
  // A tile that only touches the resource's rectangle holds nothing of it.
  const bool flat_x = m.x0 == m.x1, flat_y = m.y0 == m.y1;
  // A resource with no width or height, such as x0 = x1 = 5, can only give a clipped rectangle
  // that is flat there; without the exception its tiles could never be fetched.
  if (!(out->rect.x0 < out->rect.x1 || (flat_x && out->rect.x0 == out->rect.x1)) ||
      !(out->rect.y0 < out->rect.y1 || (flat_y && out->rect.y0 == out->rect.y1)))
    return false;
  const std::int32_t top = tile->resource->vector.levels - 1;
  // Once an ancestor is incomplete it stays unloaded, so none above it can be complete and the
  // walk only raises top_level. Example: a level 0 tile completes its level 1 parent while level 2
  // lacks a child; tile and parent are listed and top_level is 2.
  for (draw_matrix* a = tile->parent; a != nullptr && (a->flags & kDmLoaded) == 0 && a->level <= top; a = a->parent) {
    bool complete = true;
    for (draw_matrix* c : a->children) complete = complete && c != nullptr && (c->flags & kDmLoaded) != 0;
    if (complete) {
      // Leaves before the flag is set, so every ancestor marked here is also in the list and
      // _unlist_request can undo it.
      if (out->count == kMaxRequestTiles) break;
      a->flags = static_cast<std::int16_t>(a->flags | kDmLoaded);
      out->tiles[out->count++] = a;
    }
    out->top_level = a->level;
  }
  return true;
}

void _unlist_request(const dm_request_list& list) {
  for (int i = 0; i < list.count; ++i)
    list.tiles[i]->flags = static_cast<std::int16_t>(list.tiles[i]->flags & ~kDmLoaded);
}

// ---- Discarding ----

std::int32_t dm_scan_target(std::int32_t count) {
  // Rounds down, so 10 gives 7; the product is 64-bit because three times a large count would not
  // fit in 32 bits.
  const std::int32_t target = static_cast<std::int32_t>(std::int64_t{count} * 3 / 4);
  return target < 1 ? 1 : target;
}

int dm_discard_to(std::int32_t target, const std::function<bool(draw_matrix*)>& drop_points) {
  int discarded = 0;
  int kept = 0;  // leaves kept in a row
  while (dm_nos > target) {
    // A refused leaf returns to the front, so other leaves come up first. More refusals in a row
    // than there are tiles means that going on would only repeat them.
    if (kept > dm_nos) return discarded;
    draw_matrix* pick = nullptr;
    draw_matrix** guard_slot = nullptr;
    {
      dm_guard guard;
      // From the least recently wanted end towards the newest; the walk
      // that reaches the head again found no leaf.
      bool passed_head = false;
      for (draw_matrix* t = dm_h.previous; t != nullptr; t = t->previous) {
        if (t == &dm_h) {
          passed_head = true;
          break;
        }
        bool leaf = true;
        for (draw_matrix* c : t->children) leaf = leaf && c == nullptr;
        // A tile a pipe still holds stays until its request is done.
        if (t->parent_slot != nullptr && leaf && (t->flags & kDmInFlight) == 0) {
          pick = t;
          break;
        }
      }
      if (pick == nullptr) {
        log_printf(LOG_WARNING, LOG_QZ, nullptr, passed_head && dm_nos > 0 ? "UNRESOLVE SCAN DM 1\n" : "UNRESOLVE SCAN DM 2\n");
        return discarded;
      }
      // The tile leaves its parent, the ring and the cache before the lock is released, so walks
      // by other tasks do not meet it while drop_points runs unlocked. The slot's address is kept
      // aside to put it back.
      draw_matrix** slot = pick->parent_slot;
      *slot = nullptr;
      pick->parent_slot = nullptr;
      ring_unlink(pick);
      // The ring no longer holds it: free_dm must not unlink it again.
      pick->next = pick->previous = pick;
      dm_cache = nullptr;
      guard_slot = slot;
    }
    if (drop_points && !drop_points(pick)) {
      dm_guard guard;
      *guard_slot = pick;
      pick->parent_slot = guard_slot;
      ring_push_front(pick);
      ++kept;
      continue;
    }
    kept = 0;
    {
      dm_guard guard;
      // Lowers dm_nos, which is what brings the loop to its end.
      free_dm(pick);
    }
    ++discarded;
  }
  return discarded;
}
