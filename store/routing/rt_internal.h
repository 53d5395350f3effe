// State of the routing cache shared by its sources; every use is made
// while holding the control block `routing_cache`.
#pragma once

#include "store/control/rcache_blk.h"
#include "store/pdb32/pdb.h"
#include "store/routing/rt_cache.h"
#include "store/tree/favt.h"

#include <string>
#include <vector>

extern rcache_blk routing_cache;
extern pdb* rc_p;  // the open file, or null
extern rt_header rt_cache_header;
extern int rt_favt_error;
extern std::uint32_t rt_rcache_flags;
extern std::uint32_t max_rt_cache_counter;

// rt_index.cpp
void _open_rt_cache();
void _close_rt_cache();
int _new_rt_cache(const std::string& path);
void remake_rt_cache();
void _start_rt_write();
void _purge_rt_cache_header();
void rt_cache_damaged();
favt* rt_url_root();
favt* rt_timer_root();

// rt_lists.cpp; each returns failure after rt_cache_damaged when the file
// cannot be read.
favt* get_rt_url(const std::u32string& url);
bool get_rt_cache_list(std::uint32_t position, std::vector<rt_element>* list, int* records = nullptr);
bool insert_rt_cache_list(const std::u32string& url, const rt_element& element);
bool delete_rt_url_tree(const std::u32string& url, std::uint32_t route);
std::int64_t save_rt_cache_data(const rt_route& route);
bool get_hit_data(std::uint32_t position, rt_route* route);
bool delete_rt_cache_data(std::uint32_t position);
bool insert_rt_timer(std::uint32_t update, std::uint32_t position);
bool purge_rt_cache_data();
// The route with exactly these two ends: its position, 0 for none, -1 on
// damage.
std::int64_t search_strict_route(const std::u32string& a, const std::u32string& b);
// The first route position both sorted lists hold, or 0.
std::uint32_t first_common(const std::vector<rt_element>& a, const std::vector<rt_element>& b, bool ends_only);
