// Layers of a frame: ids, the list ordered by sort key, read and write
// locks, removal marks with the remembered hidden and base-lock bits, the
// base layer switch, content bits and weights, and the layer-type tables
// with their dispatch.
#pragma once

#include "viewer/frame/frame_types.h"

#include <cstdint>

extern std::int32_t system_wfid;
// Indexed by dimension x 4 + kind: 5 std_e2d, 6 e2d_plot, 9 std_globe,
// 10 globe_plot; all others null.
extern const wf_geo_type* wf_geo_type_list[12];
extern const wf_geo_type std_e2d;
extern const wf_geo_type e2d_plot;
extern const wf_geo_type std_globe;
extern const wf_geo_type globe_plot;

// ---- Ids and look-ups ----

std::int32_t _get_new_wfid(daviri_flame* frame);
win_flame* _get_wf_ptr(daviri_flame* frame, std::int32_t id);
std::int32_t _get_next_wfid(daviri_flame* frame, std::int32_t id);
std::int32_t get_next_wfid(daviri_flame* frame, std::int32_t id);
int _check_exit_flame(daviri_flame* frame);
bool wf_check_last(daviri_flame* frame, std::int32_t id);
void wf_wait_stable(daviri_flame* frame);
// Inserts the layer before the first live layer of a greater sort key.
void _insert_layer_sorted(daviri_flame* frame, win_flame* layer);

// ---- Locks ----

int _win_lock(daviri_flame* frame, win_flame* layer);
int _win_wlock(daviri_flame* frame, win_flame* layer);
void _win_unlock(daviri_flame* frame, win_flame* layer);
void win_unlock(daviri_flame* frame, win_flame* layer);
void wf_free_lock_list(win_flame* layer);

// ---- Removal and saved flags ----

void _xx_free_win_flame(daviri_flame* frame, win_flame* layer, const char* file, int line);
int xx_free_win_flame(daviri_flame* frame, std::int32_t id, const char* file, int line);
#define free_win_flame(frame, id) xx_free_win_flame((frame), (id), __FILE__, __LINE__)
void _backup_wf_flags(daviri_flame* frame, win_flame* layer);
void _setup_wf_flags(daviri_flame* frame, win_flame* layer);
void _free_wf_flags(daviri_flame* frame);

// ---- Base layer ----

std::int32_t _wf_get_current(daviri_flame* frame);
std::int32_t wf_get_current(daviri_flame* frame);
int wf_set_current_now(daviri_flame* frame, std::int32_t id);
int wf_set_current_target(daviri_flame* frame, std::int32_t id);
int _wf_set_current(daviri_flame* frame, win_flame* excluded, win_flame* target);

// ---- Content bits and weight ----

void wf_check_resource(daviri_flame* frame);
void _wf_check_resource_wf(daviri_flame* frame, win_flame* layer);
inline std::uint32_t wf_get_dirty_mask(std::uint32_t flags) { return ((flags >> 14) & 7) * 0x800; }
void set_weight(win_flame* layer);
void nwf_assert();
// The dimension of a coordinate resource's kind word: 1 plane, 2 angular.
int resource_dimension(const resource_entry* resource);

// ---- Dispatch ----

std::int32_t new_win_flame(std::int32_t* out_id, daviri_flame* frame, float sort_key, resource_entry* resource,
                           const mh* chain, float cx, float cy, float angle, float resolution);
int win_flame_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
                   const globe_move_record* record);
int exit_win_flame(daviri_flame* frame, win_flame* layer);
int _change_win_flame(daviri_flame* frame, win_flame* layer, int dimension, int kind);
int change_win_flame(daviri_flame* frame, win_flame* layer, int dimension, int kind);
int win_flame_redraw(daviri_flame* frame, win_flame* layer);
int _win_flame_dirty(daviri_flame* frame, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int flag);
int win_flame_dirty(daviri_flame* frame, std::int32_t id, const qz_rect* rect, std::uint32_t mask, int flag);
int win_flame_overlay(daviri_flame* frame, win_flame* layer, overlay_work* work);
int win_flame_zoom(daviri_flame* frame, win_flame* layer, int width, int height, const std::int32_t* columns,
                   const std::int32_t* rows);
int win_flame_resize(daviri_flame* frame, win_flame* layer);
int win_flame_rotate(daviri_flame* frame, win_flame* layer, const std::int32_t* index);

// How a new layer's resource gets its extension loaded (the loader's
// lr_extend); tests without a loader set it to null.
extern int (*frame_extension_loader)(resource_entry*, void (*)());
