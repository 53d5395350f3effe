// The window tree of one base-map choice: one entry per coordinate-system
// URL merging the frame's layers with the candidate nodes of the view,
// each entry ending in a state (keep, delete, insert, nothing), and the
// steps of the choice over it. Shared by the choice's own files and its
// tests.
#pragma once

#include "runtime/util/avl.h"
#include "viewer/radar/radar.h"

#include <vector>

enum : std::uint8_t { kWinNothing = 0, kWinKeep = 1, kWinDelete = 2, kWinInsert = 3 };
constexpr std::uint8_t kWinBaseLock = 8;

struct win_entry {
  avt_node tree{};  // key: &key
  avt_node reso_tree{};  // key: the entry itself (resolution, then URL)
  radar* r = nullptr;
  std::int32_t layer = 0;
  radar_crd* node = nullptr;  // one reference held (use + 1)
  std::uint8_t flag = 0;      // kWinBaseLock, state in the high half
  radar_text key;
  std::uint8_t state() const { return static_cast<std::uint8_t>(flag >> 4); }
  void set_state(std::uint8_t s) { flag = static_cast<std::uint8_t>((flag & 0x0F) | (s << 4)); }
  bool base_lock() const { return (flag & kWinBaseLock) != 0; }
  bool live() const { return state() == kWinKeep || state() == kWinInsert; }
  // Keep becomes delete, insert becomes nothing.
  void demote() { set_state(layer != 0 ? kWinDelete : kWinNothing); }
};

struct win_tree {
  avt_node* root = nullptr;
  std::vector<win_entry*> entries;  // owned
  ~win_tree();
  // The entry of the key, null when none.
  win_entry* find(const radar_text& key) const;
  // Adds the entry unless one of an equal key is there (then the new one
  // is freed and null comes back).
  win_entry* add(win_entry* entry);
  // The entries in ascending key order.
  std::vector<win_entry*> ascending() const;
};

// Key order of the tree (internal strings, character by character).
int cmp_wf_crd(const void* node_key, const void* other_key);

// The frame's layers: state keep when inserted at most kLayerKeepSec ago
// (on the frame clock), else delete. Called without radar_lock.
win_tree* get_wf_tree(radar* r);
// Merges the nodes of the cells that meet the view and are not coarser
// than x into the tree, then weighs: once more than 4.0 of weight is
// gathered from the finest down, coarser entries are dropped. The weight
// goes to weight_out; -1 when it is above 4.0, else 0. Under radar_lock.
int _cmp_cache_wf(radar* r, win_tree* tree, rml* cells, const float* view, float* weight_out, float x);
// The three heuristics: limit resolution, same meta, relation.
void heuristics_search(win_tree* tree, float x);
// Inserts the entries in state insert (resources that cannot be mapped
// from the base are left out); deletes those in state delete, apart from
// the current base (then *delete_current is set), the last layer and
// everything while the radar holds its layers. Without radar_lock.
void win_insert_all(win_tree* tree, int session, float x, const radar_text& base_url);
void win_delete_all(win_tree* tree, std::int32_t current, bool* delete_current);
// The entry that should be the base: a layer holding the base lock, else
// the best priority among the entries with a layer; null for none.
win_entry* win_choose_base(win_tree* tree, float x, const float* view);
// Gives back every entry's node reference (radar_lock held).
void free_crd_lock(win_tree* tree);
