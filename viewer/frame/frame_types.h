// The records of map frames: the frame, its layers, the lock records that
// guard them, the layer-type tables, on-map pictures, the overlay work and
// the draw request a layer hands its resource.
//
// A frame owns its layers, its dirty bytes and colour cells; a layer owns
// its plane, its chain and its pictures. Every field of a frame and of its
// layers is guarded by the frame's change lock (wf_lock); the frame's state
// word and its three lock records by daviri_flame_lock.
#pragma once

#include "viewer/resource/chains/mh.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/registry/registry.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

// ---- Colour cells ----

constexpr std::uint32_t kCellNone = 0x40000000u;     // no colour
constexpr std::uint32_t kCellStale = 0x80000000u;    // to be drawn again
constexpr std::uint32_t kCellWhite = 0x3fffffffu;
constexpr std::uint32_t kCellGrey = 0x20080200u;
constexpr std::uint32_t kCellNewLayer = 0xc0000000u; // stale and no colour

// ---- Lock records ----

struct ch_lock_rec {
  const char* file;        // holder's source file; null while free
  std::uint32_t line;
  TID task;                // holder
  std::int32_t saved_priority;
  std::uint32_t taken;     // frame clock when taken
};

// ---- Frame states ----

enum : std::int32_t {
  kFrameNew = 1,
  kFrameOpen = 2,
  kFrameClosed = 4,
  kFrameZombie = 8,
  kFrameDead = 16,
  kFrameClosing = 0x1c,
};

// ---- Layer flags ----

enum : std::uint32_t {
  kLayerRemoving = 0x1,
  kLayerReused = 0x8,
  kLayerRestart = 0x20,
  kLayerHidden = 0x40,
  kLayerIsBase = 0x80,   // status records only
  kLayerBaseLock = 0x100,
  kLayerLoadWork = 0x400,
  kLayerRasterDirty = 0x800,
  kLayerPolygonDirty = 0x1000,
  kLayerMarkDirty = 0x2000,
  kLayerHasRaster = 0x4000,
  kLayerHasPolygon = 0x8000,
  kLayerHasMarks = 0x10000,
  kLayerDirtyBits = 0x3800,
  kLayerContentBits = 0x1c000,
  kLayerSavedBits = 0x140,
  kLayerFlagsWhenNew = 0x7808,
};

struct daviri_flame;
struct win_flame;
struct wf_geo_type;
struct wf_select_overlay;
struct indicate_entry;
struct globe_move_cache;

// What the resource table's operations receive as the frame: every frame
// is one.
struct frame_context {};

// ---- On-map pictures ----

enum : std::int32_t {
  kSiUnpainted = 0x1,
  kSiUnshifted = 0x2,
  kSiClickable = 0x4,
};

struct si_node {
  si_node* next;
  std::int32_t key[3];  // resource id, object id, sub-key
  std::int32_t flags;
  float x0, y0, x1, y1;  // frame cells, ends exclusive
  std::int32_t cells_width, cells_height;  // size of the cell array
  std::uint32_t* cells;  // cells_width x cells_height, row by row
  std::uint8_t* alpha;   // one per cell, or null
  l_char* reference;     // or null
};

// ---- Overlay work ----

struct overlay_work {
  std::uint8_t* dirty;
  std::uint32_t* colours;
  std::int32_t width, height;
  std::int32_t x, y, w, h;
  const std::uint32_t* source;
  std::int32_t source_width, source_height;
  std::int32_t source_x, source_y;
};

// ---- Layer types ----

using wf_new_op = int (*)(const wf_geo_type* type, daviri_flame* frame, std::int32_t* out_id, float sort_key,
                          resource_entry* resource, const mh* chain, float cx, float cy, float angle,
                          float resolution);
// What a move of a globe frame hands its layers; plane moves take null.
struct globe_move_record {
  // Per cell of the new view, the column and row of the old view showing
  // the same point of the globe, both -1 off the globe.
  const std::int32_t* index;
  float rotation[9];  // the drag's 3 x 3 rotation, row by row
  double radius;      // the globe's radius in cells
  // Per row of the new view, the first and last column with any source
  // (the globe's disc; first above last for none): every other index is
  // -1. Null: every cell's index is read.
  const std::int32_t* spans;
};

using wf_move_op = int (*)(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
                           const globe_move_record* record);
using wf_layer_op = int (*)(daviri_flame* frame, win_flame* layer);
using wf_change_op = int (*)(const wf_geo_type* type, daviri_flame* frame, win_flame* layer);
using wf_dirty_op = int (*)(daviri_flame* frame, win_flame* layer, const qz_rect* rect, std::uint32_t mask,
                            int flag);
using wf_overlay_op = int (*)(daviri_flame* frame, win_flame* layer, overlay_work* work);
using wf_zoom_op = int (*)(daviri_flame* frame, win_flame* layer, int width, int height,
                           const std::int32_t* columns, const std::int32_t* rows);
using wf_rotate_op = int (*)(daviri_flame* frame, win_flame* layer, const std::int32_t* index);

struct wf_geo_type {
  std::int16_t dimension;  // 1 plane, 2 globe
  std::int16_t kind;       // 1 standard, 2 plot
  wf_new_op new_op;
  wf_move_op move;
  wf_layer_op exit;
  wf_change_op change;
  wf_layer_op redraw;
  wf_dirty_op dirty;
  wf_overlay_op overlay;
  wf_zoom_op zoom;
  wf_layer_op resize;
  wf_rotate_op rotate;
};

// ---- Layers ----

struct wf_holder {
  wf_holder* next;
  TID task;
};

struct win_flame {
  win_flame* next;
  std::int32_t id;
  const wf_geo_type* type;
  std::uint32_t insert_time;
  std::int32_t readers;  // -1 while write-locked
  wf_holder* holders;
  std::int32_t ls_busy;
  std::int32_t dirty_out;
  std::uint32_t flags;
  float sort_key;
  mh* chain;  // base coordinates to this layer's; null for the base itself
  resource_entry* resource;
  std::uint32_t* pixels;  // frame width x height
  std::uint32_t base_since;
  std::uint32_t base_until;
  std::int32_t discard;
  std::int32_t move_x, move_y;
  si_node* pictures;
  std::int32_t data_requests;
  std::int32_t priority_adjustment;
};

// Remembered hidden and base-lock bits of a removed layer's resource.
struct wf_flags_backup {
  wf_flags_backup* next;
  url_t url;
  std::int32_t flags;
};

// ---- Frames ----

// The widget's event callback: (frame, kind, data, argument); kinds 1
// redraw, 2 click, 3 information, 4 layer inserted or removed, 5 base
// changed. The radar's event function gets kind 6.
using flame_event_fn = void (*)(daviri_flame* frame, int kind, void* data, std::intptr_t argument);

struct daviri_flame : frame_context {
  std::int32_t id;
  std::int32_t status;
  std::int32_t seq;
  std::int32_t option;
  ch_lock_rec ls_lock;
  ch_lock_rec wf_lock;
  ch_lock_rec indicate_lock;
  std::int32_t ex;
  std::int32_t wake_count;
  std::int32_t load_tasks;
  win_flame* layers;
  win_flame* base;
  float cx, cy;
  float angle;
  float resolution;
  // The view step from frame cells to base coordinates; a globe step is
  // followed by view_sign when the base's axes are flipped.
  mh view;
  mh view_sign;
  std::uint8_t* dirty;
  std::uint32_t* colours;
  std::int32_t rx0, ry0, rx1, ry1;  // redraw rectangle, ends exclusive
  std::uint32_t ls_request;
  std::int32_t ls_idle;
  std::int32_t ls_busy_tasks;
  std::int32_t width, height;
  flame_event_fn callback;
  std::intptr_t callback_argument;
  flame_event_fn radar_event;
  std::intptr_t radar_argument;
  wf_flags_backup* saved_flags;
  void* radar;
  std::uint8_t exit_flag;        // its address is the exit wait point
  std::uint8_t redraw_wait;      // its address is the load tasks' wait point
  std::int32_t info_requests;
  std::int32_t info_tasks;
  std::int32_t image_fetches;
  std::uint32_t zombie_deadline;
  std::uint8_t moved;
  wf_select_overlay* selections;  // newest first
  indicate_entry* indicate_list;  // what the last click met; in_lock
  globe_move_cache* globe_cache;  // a globe's moves' depths and index plane, or null
  daviri_flame* next;
};

// ---- Draw requests ----

// A request whose weights are one value but where a point is not finite
// (a plane frame's block whose cells are all stale, taken through steps
// that scale every weight alike): the frame says so, so that a draw need
// not scan the weights for the largest. Every point with a weight below 0
// is then one that is not finite. It speaks of the array `weights` of
// `count` weights only: a request that carries other arrays (a child's
// converted copies) scans its own.
struct draw_weights {
  const float* weights;
  std::int32_t count;
  float weight;
};

struct draw_request {
  draw_request* parent;
  qz_point* points;
  float* weights;
  std::uint32_t* colours;
  std::int32_t count;
  const float* rect;  // x0, y0, x1, y1 in frame cells
  void* child_link;
  mh* chain;
  std::int32_t mode;
  surp sample;
  std::uint32_t content;
  int session;
  float current_rect[4];
  std::int32_t level;
  std::int32_t layer_id;
  resource_entry* resource;
  float resolution_met;
  float resolution_point[2];
  std::int32_t missing;
  daviri_flame* frame;
  const draw_weights* same_weight;  // null: the weights say
};
constexpr std::uint32_t kDrawPutSomething = 0x10000000u;

// ---- Browse records ----

// What a structure task hands a coordinate resource's browse operation:
// the frame rectangle's sample points in the layer's coordinates.
struct browse_record {
  std::int32_t kind;  // 1
  surp sample;
  std::int32_t layer_id;
  mh* chain;  // none
  int session;
  std::int32_t progress;  // starts at 100; the browse may lower it
  daviri_flame* frame;
};
