// Lumps: the databases of map data on metadata servers, each described by
// its own metadata (URL, database path, the smallest rectangle holding its
// data, the resolutions it serves). Every coordinate-system node of a
// radar lists the lumps of its coordinate system; beams go only to lumps
// that meet the view. Lumps are shared by every node of every radar that
// uses them and live in one global list under radar_lock.
#pragma once

#include "lang/values/value.h"
#include "viewer/radar/radar.h"

#include <optional>

struct lump_crd;

struct lump {
  lump* next = nullptr;
  radar_text name;  // the lump's URL, unique in the list
  // In a beam's copies: the coordinate system whose lump list named the
  // lump, the one the lump's rectangle and resolutions are given in (the
  // lump's URL names its database, which no route reaches).
  radar_text crd_url;
  radar_text path;  // the database path with "db.pmd" appended
  float min_rect[4] = {0, 0, -1, -1};
  radar_text rect_unit;
  radar_text reso_unit;
  float reso_lo = 0, reso_hi = 0;
  lump_crd* crd_links = nullptr;
};

// One pair of a lump and a node, on both their lists.
struct lump_crd {
  lump_crd* next_in_lump;
  lump_crd* next_in_crd;
  lump* the_lump;
  radar_crd* crd;
};

// One entry of a lump list: (entry name path value1 order [value3]).
struct lr {
  lr* next = nullptr;
  radar_text name;
  radar_text path;
  std::int32_t value1 = 0;
  std::int32_t order = 0;  // 0: taken only when asked for by name
  std::int32_t value3 = 9;
};

// The options of a lump list: (option (destroy n) (launch n) (lump path)
// (fade a [b])).
struct lump_opt {
  std::int32_t changed = 0;
  std::int32_t destroy = 0;
  std::int32_t launch = 0;
  std::int32_t fade[2] = {0, 0};
  std::optional<radar_text> lump;
};

// The global lump list, newest first (radar_lock).
extern lump* lump_list;

// ---- The list and the links (the caller holds radar_lock) ----

lump* _search_radar_lump(const l_char* name);
// 0, or -1 when a lump of that name is in the list already.
int _insert_radar_lump_list(lump* l);
lump* _new_radar_lump(const l_char* name, const l_char* path);
lump* _copy_radar_lump_1(const lump* l);
// A copy of the lump in front of a private list unless one of its name is
// there; the list.
lump* merge_radar_lump(lump* list, const lump* l);
// Frees a private list of copies.
void free_radar_lump_copies(lump* list);
// Links the lump and the node and runs the radar's query trigger on the
// tick task at once.
void _insert_radar_lump(radar* r, radar_crd* node, lump* l);
void _delete_lump_crd_node_from_lump(lump* l);
// Unlinks every lump of the node; a lump left without nodes is freed.
void _delete_lump_crd_node_from_crd(radar_crd* node);
void _free_radar_lump(lump* l);
// A node of the ring with lumps and that coordinate-system URL, or null.
radar_crd* _search_crd_path(radar* r, const l_char* url);
// The node's lumps (the first link), or null.
lump_crd* crd_lumps(const radar_crd* node);
// The first unit carried by a number of the form, depth first; "m" when
// none carries one.
radar_text get_minrect_unit(qn_sexp* form);

// ---- Lump lists ----

// The sorted entries of a lump-list form (its first element skipped), and
// its options into *opt when given. With a name, entries of order 0 are
// taken only when they carry that name; each left out sets opt->changed.
lr* xx_get_lr(lump_opt* opt, qn_sexp* form, const l_char* name, const char* file, int line);
#define get_lr(opt, form, name) xx_get_lr((opt), (form), (name), __FILE__, __LINE__)
// A copy of the entry inserted by order + offset, after every smaller key
// and after equal keys whose names are not greater; path replaces the
// entry's path when given. The list.
lr* xx_insert_lr(lr* list, const lr* entry, std::int32_t offset, const l_char* path, const char* file, int line);
void lr_option(lump_opt* opt, qn_sexp* form);
void check_lr_opt(lump_opt* opt, const lr* list, const l_char* name);
const lr* search_lr(const lr* list, const l_char* name);
void free_lr(lr* list);
void init_lump_opt(lump_opt* opt);
void free_lump_opt(lump_opt* opt);
