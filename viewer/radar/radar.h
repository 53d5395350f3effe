// The radar: the per-frame loading engine. This header holds its records
// (the radar, its loading counters, query threads, coordinate-system
// nodes and radar matrices) and the operations of the engine itself:
// life cycle, events, the task exclusion, the base-URL lock and the query
// and loading modes.
#pragma once

#include "lang/values/value.h"
#include "runtime/lstring.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/geometry/geometry.h"
#include "viewer/resource/time/qz_time.h"

#include <cstdint>
#include <optional>
#include <string>

struct daviri_flame;
struct radar;
struct radar_matrix;
struct radar_qt;

using radar_text = std::basic_string<l_char>;

constexpr int kLockNumberRadar = 880;
constexpr int kLockNumberQuery = 885;

// Radar states; a radar is detaching while any bit of 0x1C is set.
enum : std::int32_t {
  kRadarNew = 1,
  kRadarRunning = 2,
  kRadarDetach = 4,
  kRadarZombie = 8,
  kRadarDetaching = 0x1C,
};

// Bits of radar::flags.
enum : std::uint8_t {
  kRadarReloadQuery = 0x01,
  kRadarRerunRoute = 0x02,
  kRadarCurrentLayer = 0x04,
  kRadarLayersChanged = 0x08,
  kRadarForcedPass = 0x10,
  kRadarWakeRoute = 0x20,
  kRadarWakeLoading = 0x40,
  kRadarWakeWindow = 0x80,
};

// The six task kinds of the task exclusion.
enum : int {
  kTaskMinRoute = 0,
  kTaskWindow = 1,
  kTaskLoading = 2,
  kTaskQueryTrigger = 3,
  kTaskRemake = 4,
  kTaskInsert = 5,
  kTaskKinds = 6,
};

// The 19 loading counters handed to the indicate callback.
constexpr int kIndicateCounters = 19;
struct radar_indicate {
  std::int32_t count[kIndicateCounters];
};

// ---- Query threads ----

struct query_thread {
  query_thread* next = nullptr;
  std::int32_t id = 0;
  std::optional<radar_text> title;
  std::uint32_t flags = 0;  // bit 0 active
  std::uint32_t mask = 0;   // the bits of flags a set request changes
  std::optional<radar_text> url;
  std::optional<radar_text> property;
  qz_time start;
  qz_time end;
  query_thread() {
    invalid_qz_time(&start);
    invalid_qz_time(&end);
  }
};
constexpr std::uint32_t kQueryActive = 1;

struct radar_qt {
  radar_qt* next = nullptr;
  query_thread* thread = nullptr;
  radar_matrix* matrix = nullptr;
  float fit_rect[4] = {0, 0, -1, -1};
};

// ---- Coordinate-system nodes ----

struct mtx_link;
struct lump_crd;

constexpr int kCrdSlots = 100;  // slot 0 is the ring's sentinel
constexpr int kCrdPoints = 8;

struct radar_crd {
  std::int32_t index = 0;
  std::int32_t use = 0;  // -1 being built, 0 idle, n > 0 held n times
  radar_crd* next = nullptr;
  radar_crd* prev = nullptr;
  std::uint32_t flags = 0;  // kCrdClipped
  float reso = 0;
  float limit_reso = 0;
  float bbox[4] = {0, 0, -1, -1};
  std::optional<radar_text> crd_url;
  std::optional<radar_text> object_url;
  resource_entry* crd_res = nullptr;
  resource_entry* object_res = nullptr;
  bib_entry* crd_bibs = nullptr;
  bib_entry* object_bibs = nullptr;
  mtx_link* mtx_links = nullptr;
  std::optional<radar_text> base_url;
  lump_crd* lump_links = nullptr;  // the node's lumps (lump retrieval)
  std::int32_t lump_pending = 0;
  std::int32_t* qt_ids = nullptr;  // zero-terminated, scratch of base changes
};
constexpr std::uint32_t kCrdClipped = 2;

// ---- Radar matrices ----

// A link of the matrix ring; the radar's mtx_ring is the sentinel.
struct mtx_ring_link {
  mtx_ring_link* next = this;
  mtx_ring_link* prev = this;
};

struct radar_matrix : mtx_ring_link {
  float reso = 0;
  float loaded = 0;
  float quads[4][4] = {};
  radar_matrix* children[4] = {};
  mtx_link* mtx_links = nullptr;
  radar_matrix* parent = nullptr;
  radar_qt* owner = nullptr;
};

struct mtx_link {
  mtx_link* next_in_node;
  mtx_link* next_in_matrix;
  radar_crd* node;
  radar_matrix* matrix;
};

// A list of cells handed from the look-ups to their callers.
struct rml {
  rml* next;
  radar_matrix* matrix;
};

// ---- The radar ----

using radar_indicate_fn = void (*)(radar_indicate* counters, void* argument);
using radar_condition_fn = void (*)(query_thread* change, void* argument);

struct radar {
  std::int32_t state = 0;
  daviri_flame* frame = nullptr;
  mtx_ring_link mtx_ring;
  radar_crd* crd_free = nullptr;
  radar_crd* crd_ring = nullptr;  // kCrdSlots nodes, node 0 the sentinel
  qz_point* crd_points = nullptr;  // 8 per node
  float* crd_resos = nullptr;      // 8 per node, -1 unused
  std::int32_t mtx_count = 0;
  std::optional<radar_text> base_url;
  std::int32_t base_lock_count = 0;  // > 0 readers, < 0 write depth
  TID base_lock_owner = nullptr;
  float win_rect[4] = {0, 0, 0, 0};
  float search_width = 1000.0f;
  float win_reso = 0;
  std::uint8_t hold = 0;
  std::uint8_t lump_wake = 0;
  std::uint32_t task_bits = 0;
  std::int32_t task_counts[kTaskKinds] = {};
  radar_qt* qt_list = nullptr;
  std::uint8_t q_mode = 0, l_mode = 0;
  SYS_QUEUE beam_queue{};
  SYS_QUEUE resource_queue{};
  SYS_QUEUE insert_queue{};
  float first_reso = 0;
  float first_rect[4] = {0, 0, -1, -1};
  std::uint8_t win_tasks = 0, load_tasks = 0, route_tasks = 0, lump_tasks = 0;
  std::uint8_t load_running = 0, win_running = 0, route_running = 0;
  std::uint8_t lump1_running = 0, lump2_running = 0;
  std::uint8_t flags = 0;
  radar_indicate_fn indicate_fn = nullptr;
  void* indicate_arg = nullptr;
  radar_indicate loading_counts{};
  radar_condition_fn condition_fn = nullptr;
  void* condition_arg = nullptr;
  radar* next = nullptr;
  // URL pairs dropped because every node of the ring was in use.
  std::int32_t crd_dropped = 0;
  // Which task holds which kind of the exclusion (a task may hold a kind
  // more than once); what an unlock is checked against.
  struct task_hold {
    TID task;
    int kind;
  };
  task_hold* holds = nullptr;
  std::int32_t hold_count = 0, hold_capacity = 0;
};

extern SEM* radar_lock;
extern SEM* query_lock;
extern radar* radar_cache_list;
extern std::int32_t radar_zonbie_count;
extern const std::int32_t lock_pattern[kTaskKinds];

// ---- Start-up and records ----

// Creates both locks and installs the radar as the frames' radar; once.
void init_radar();
radar* new_radar(daviri_flame* frame);
// new_radar, stored in the frame with the frame-event function.
radar* attach_radar_record(daviri_flame* frame);
void radar_event_func(daviri_flame* frame, int event, void* ignored, std::intptr_t radar_argument);
void radar_status(radar* r, std::int32_t state);
void detach_radar(radar* r);
// Frees detaching radars once idle; every second while any is detaching.
void radar_zonbie_tick(std::intptr_t);
// Radars in the global list (tests and status).
int radar_count();

// ---- Events ----

void rc_set_indicate_event(radar* r, radar_indicate_fn fn, void* arg);
void _rc_set_indicate_event(radar* r, radar_indicate_fn fn, void* arg);
void rc_set_condition_event(radar* r, radar_condition_fn fn, void* arg);
void _rc_set_condition_event(radar* r, radar_condition_fn fn, void* arg);
void _call_indicate_event(radar* r, int changed);
void call_indicate_event(radar* r, int changed);
int copy_ri(radar_indicate* dst, const radar_indicate* src);
void _call_condition_event(radar* r, const query_thread* change);

// ---- Task exclusion ----

void rc_task_lock(radar* r, int kind);
void _rc_task_lock(radar* r, int kind);
void rc_task_unlock(radar* r, int kind);
void _rc_task_unlock(radar* r, int kind);
int rc_task_lock_check(radar* r, int kind);
int _rc_task_lock_check(radar* r, int kind);

// ---- Base-URL lock ----

void wlock_base_url(radar* r, const char* name);
void rlock_base_url(radar* r, const char* name);
void unlock_base_url(radar* r);
void _wlock_base_url(radar* r);
void _rlock_base_url(radar* r);
void _unlock_base_url(radar* r);
// Sets the base URL (the caller holds the write lock); null clears it.
void _set_base_url(radar* r, const l_char* url);

// ---- Modes ----

void set_q_mode(radar* r);
void _set_q_mode(radar* r);
void reset_q_mode(radar* r);
void set_l_mode(radar* r);
void reset_l_mode(radar* r);

// ---- Wake-ups of the radar's tasks ----
// The window-management and loading tasks are built on top of the engine
// and install their wake-ups here; until then a wake-up does nothing.
struct radar_task_hooks {
  void (*wake_window)(radar* r) = nullptr;
  void (*wake_loading)(radar* r) = nullptr;
};
void set_radar_task_hooks(const radar_task_hooks& hooks);
const radar_task_hooks& get_radar_task_hooks();
void _wakeup_win_manage(radar* r);
void wakeup_win_manage(radar* r);
void _wakeup_loading_task(radar* r);

// ---- Rings used by the nodes and the matrices ----

void _insert_radar_crd_ring(radar* r, radar_crd* node);
void _delete_radar_crd_ring(radar_crd* node);
void _insert_radar_mtx_ring(radar* r, radar_matrix* matrix);
void _delete_radar_mtx_ring(radar_matrix* matrix);
void dump_radar_crd_list(radar* r);
