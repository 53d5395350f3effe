// The draw matrices of the tiled vector resources (".pp" pyramids and
// ".til" tiles): per resource a quadtree of tiles over a grid whose pitch
// halves from level to level, all tiles of all resources in one ring,
// most recently wanted first. Draws mark the tiles they need as wanted,
// the scan task picks the next tile to load and lists it with its
// completed ancestors in one request, and the scan discards the least
// recently wanted leaves when memory runs short.
#pragma once

#include "runtime/scheduler/lock.h"
#include "viewer/resource/geometry/geometry.h"

#include <cstdint>
#include <functional>
#include <string>

struct resource_entry;
struct draw_qz;
struct object_point;

enum : std::int16_t {
  kDmWanted = 0x2,
  kDmLoaded = 0x4,  // loaded or being loaded
  kDmInFlight = 0x8,  // in a request the loading pipes still hold
};

struct draw_matrix {
  draw_matrix* next;
  draw_matrix* previous;
  draw_matrix** parent_slot;  // the parent's child slot holding this tile; null for a root
  std::int32_t ix, iy;
  std::int16_t level;  // 0 finest
  std::int16_t flags;
  draw_matrix* children[4];  // slot j + 2i for column half i, row half j
  resource_entry* resource;
  draw_matrix* parent;
  std::int32_t requester;
  std::int32_t draw_counter;
  std::int32_t access_time;
  std::int32_t estimated_seconds;
  std::int16_t split_level;
  object_point* points;
};

// The bytes each tile charges to the object memory.
constexpr std::int32_t kDrawMatrixBytes = static_cast<std::int32_t>(sizeof(draw_matrix));

// ---- Globals ----

// Guards the ring, the tiles' links and flags, the server load entries
// and the exclusive load flag (lock number 700).
extern SEM* dm_lock;
constexpr int kDmLockNumber = 700;
// The ring's head (a sentinel: next is the newest tile, previous the
// oldest) and the tile count.
extern draw_matrix dm_h;
extern std::int32_t dm_nos;
// A scan was asked for.
extern bool scan_flag;
// The exclusive load flag: held by the scan or by the apply stage while it
// changes objects.
extern bool dg_write_lock;

// Creates dm_lock (when missing) and empties the ring. Once, at start-up;
// tests call it to start over.
void init_draw_matrix_ring();

// The access clock: seconds since the first call, advanced by tests.
std::int32_t get_ac_time();
void set_ac_time_for_test(std::int32_t seconds);

// ---- Geometry ----

// The level of a resource's root tile: the top level when its tile at
// (0, 0) covers the resource's rectangle, else one more (a root that
// holds no data of its own and is marked loaded when made).
std::int32_t root_level(const draw_qz& data, const qz_rect& rect);
// A tile's pitch at a level (above the top level the top pitch doubles).
qz_point level_pitch(const draw_qz& data, std::int32_t level);
qz_rect tile_rect(const draw_qz& data, std::int32_t level, std::int32_t ix, std::int32_t iy);
qz_rect dm_rect(const draw_matrix* tile);

// ---- Tiles ----

// The root of the resource's matrix, made on first use (under dm_lock).
draw_matrix* _get_root_dm(resource_entry* resource);
// A new tile, at the front of the ring, charged to the object memory.
// With a parent: level - 1 and child (i, j) of it (the program stops when
// the parent is at level 0). Without: level 0 at (0, 0).
draw_matrix* new_draw_matrix(std::int32_t requester, resource_entry* resource, draw_matrix* parent, int i, int j);
// Frees the tile and its subtree, children first: each leaves the ring,
// returns its charge and lowers the tile count. The parent's slot is
// cleared. Under dm_lock.
void free_dm(draw_matrix* tile);
// Frees the resource's whole matrix (the resource is remade or closed).
void free_resource_dm(resource_entry* resource);
// Frees the whole matrix of a resource no frame shows any more, root
// included, each tile's points first (`drop_points`, as the purge does),
// leaves before their parents. Nothing changes while a tile of it is in a
// request the pipes hold; when `drop_points` keeps a tile (a draw holds
// one of its objects) that tile and its ancestors stay, the tiles freed
// before it stay freed. True when the matrix is gone (or there was none).
// Takes dm_lock for each step, never around `drop_points`.
bool dm_free_resource_tiles(resource_entry* resource, const std::function<bool(draw_matrix*)>& drop_points);

// How a draw learns whether a server has a request pending too long
// (step 2a): the caller's check, given the tile; null: none.
using dm_pending_check = std::function<void(draw_matrix*)>;

// Marks the tiles of `level` meeting the closed rectangle as wanted (those
// not loaded), making the tiles on the way; adds 1 to *counter per tile
// newly or still wanted. Takes dm_lock.
void digging_matrix(std::int32_t* counter, std::int32_t requester, resource_entry* resource, const qz_rect& rect,
                    std::int32_t level, const dm_pending_check& pending = nullptr);
// The existing tile of the level containing the point, or null.
draw_matrix* get_dm_of_position(resource_entry* resource, std::int32_t level, float x, float y);
// The tile owning a new point of the level (one-entry cache).
draw_matrix* get_dm(resource_entry* resource, std::int32_t level, float x, float y);

// ---- Choosing and listing ----

// The speed mark of a tile's server: 0 unknown or none, 1 fast, 2 slow.
using dm_speed_of = std::function<int(const draw_matrix*)>;
// The draws since which a wanted tile stays fresh: the blocks of the
// frames' last completed redraw spiral once `dm_spiral_source` is set (a
// redraw asks for tiles once per block, so a tile wanted early in a
// spiral stays fresh until the spiral ends), else dm_spiral_count.
extern std::int32_t dm_spiral_count;
extern const std::int32_t* dm_spiral_source;
std::int32_t dm_spiral();
// A wanted tile is fresh while the resource's draw counter - spiral count
// - 2 is below its own.
bool dm_fresh(const draw_matrix* tile);
// The first fresh wanted tile, in ring order, whose server is not marked
// slow; stale tiles lose their wanted flag. Under dm_lock.
draw_matrix* get_next_dm2(const dm_speed_of& speed);
// Among fresh wanted tiles the first without estimated seconds, else the
// first with the fewest; then the replacement rule of the first
// resolution limits. Under dm_lock.
draw_matrix* get_next_dm1();
draw_matrix* get_next_dm(const dm_speed_of& speed);

// The tiles one request covers: the tile and the ancestors that complete
// it, at most kMaxRequestTiles whatever the level count.
constexpr int kMaxRequestTiles = 35;
struct dm_request_list {
  draw_matrix* tiles[kMaxRequestTiles];
  int count = 0;
  std::int32_t level = 0;      // the tile's level
  std::int32_t top_level = 0;  // the highest level fetched
  qz_rect rect = kEmptyRect;   // the tile's rectangle clipped to the resource's
};
// Load step 1 and 3 (under dm_lock): clears the wanted flags of the tile
// and its ancestors, lists the tile (loaded flag set) and, from the parent
// up while an ancestor is not loaded, raises the top level and lists the
// ancestor when its four children exist and are loaded. An ancestor that
// no longer fits the list ends the walk. False when the clipped rectangle
// is empty (nothing is fetched; the tile stays marked loaded).
bool _list_request(draw_matrix* tile, dm_request_list* out);
// Clears the loaded flag of every listed tile (a failed or too-large
// request: they may be asked for again).
void _unlist_request(const dm_request_list& list);

// ---- Discarding ----

// Discards least recently wanted leaves (tiles with a parent slot and no
// children, not in flight) until the tile count is at most `target`; returns the number
// discarded. Logs "UNRESOLVE SCAN DM 1\n" / "2\n" when no leaf is left.
// `drop_points` removes a tile's points first (null: none); when it
// answers false the tile stays, back at the front of the ring, and the
// walk goes on (a walk where every leaf stayed ends the scan). Takes
// dm_lock for each pick.
int dm_discard_to(std::int32_t target, const std::function<bool(draw_matrix*)>& drop_points);
// 0.75 x the tile count, at least 1.
std::int32_t dm_scan_target(std::int32_t count);
