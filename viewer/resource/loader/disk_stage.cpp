// The disk cache stage: a submitted request is looked up in the resource
// cache; a hit is rebuilt and registered there and its cached data
// document evaluated again, a miss goes on to the server stage.
#include "runtime/system/panic.h"
#include "store/rcache/rs_cache.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/units/unit.h"

#include <cstdio>

namespace {

void report(const char* head, qn_sexp* value) {
  std::string text = head;
  text += form_text(value);
  text += "\n";
  std::fputs(text.c_str(), stderr);
}

// The end unit a map's description file keeps (texts read back), taken as
// the coordinate's unit when no unit is known for the coordinate yet, so
// that a map rebuilt from the cache asks no server for its ends. A unit
// the map only defaulted to is not taken: it says nothing of the
// coordinate. False when the file kept none.
bool unit_from_cache(resource_entry* entry, c_unit* unit, const std::basic_string<l_char>& url) {
  if ((entry->flags & kEntryUnitDefaulted) != 0 || unit->base_url == nullptr) return false;
  c_unit* known = search_c_unit(url.c_str());
  if (known != nullptr && known->base_url != nullptr) {
    setup_c_unit(unit, -1, url.c_str(), nullptr);  // the known one, copied
    return true;
  }
  static const l_char kMetre[] = {'m', 0};
  const std::basic_string<l_char> base(unit->base_url);
  const std::basic_string<l_char> text(unit->unit != nullptr ? unit->unit : kMetre);
  set_c_unit(unit, url.c_str(), base.c_str(), text.c_str());
  return true;
}

// A rebuilt map's end units: from its description file, else fetched
// with a session of their own, then with the worker's; an end still
// without a base unit is measured in metres of the base units, and the
// entry is marked as defaulted.
void setup_map_units(resource_entry* entry, int session) {
  const url_t* ends[2] = {&entry->map.source_url, &entry->map.destination_url};
  c_unit* units[2] = {&entry->map.source_unit, &entry->map.destination_unit};
  static const l_char kBase[] = {'b', 'a', 's', 'e', 0};
  static const l_char kMetre[] = {'m', 0};
  for (int i = 0; i < 2; ++i) {
    const l_char* text = get_url_str2(ends[i]);
    if (text == nullptr) continue;
    std::basic_string<l_char> url(text);
    if (unit_from_cache(entry, units[i], url)) continue;
    setup_c_unit(units[i], -1, url.c_str(), nullptr);
    if (units[i]->base_url == nullptr) setup_c_unit(units[i], session, url.c_str(), nullptr);
    if (units[i]->base_url == nullptr) {
      set_c_unit(units[i], url.c_str(), kBase, kMetre);
      lock_res();
      entry->flags |= kEntryUnitDefaulted;
      unlock_res();
    }
  }
}

bool serve_disk_stage(SYS_QUEUE* queue, const l_char* key, int session) {
  // By priority: a server's coordinates, vectors and rasters reach the
  // server stage before its maps, however the two stages' workers
  // interleave.
  LOAD_RESOURCE_WORK* r = delete_res_queue(queue, key);
  if (r == nullptr) return false;
  if (r->batch != nullptr) er_panic("resource");
  if (r->kind != 0 && r->kind != 1) er_panic("task0");
  if (r->kind == 1) {
    insert_queue(&res_q1, &r->node, kInsertAlways);
    return true;
  }
  rs_cache_request cached;
  if (get_rs_resource_cache(&cached, lrw_url_text(r), kRsEntry | kRsData) != 0 || cached.entry == nullptr) {
    insert_queue(&res_q1, &r->node, kInsertAlways);
    return true;
  }
  auto* entry = static_cast<resource_entry*>(cached.entry);
  if ((cached.result_flags & 1) != 0 && entry->type == kResourceMap) setup_map_units(entry, session);
  r->entry = entry;
  r->data = cached.data ? rs_form_from_file_bytes(*cached.data) : nullptr;
  // Kept for a rewrite of the entry (after its extension), so that the
  // cache does not lose the data document.
  entry->pending_data = r->data;
  if (entry->type < 1 || entry->type > 4 || qv_resource_env[entry->type] == nullptr) {
    res_end_op(r, kLrwDone, entry);
    return true;
  }
  if (get_type(r->data) != SEXP_PAIR) {
    std::fprintf(stderr, "--------- CACHE ERROR %i\n", entry->type);
    report("", r->data);
    set_init_status_error(entry, nullptr);
    res_end_op(r, kLrwNoDataForm, entry);
    return true;
  }
  qn_sexp* result = eval_data_document(entry, r->data);
  if (get_type(result) == SEXP_ERROR) {
    std::string head = std::string("ERROR BODY 2\n").append(form_text(r->data)).append("\n\n");
    report(head.c_str(), result);
    set_init_status_error(entry, result);
    res_end_op(r, kLrwDataFailed, entry);
    return true;
  }
  res_end_op(r, kLrwDone, entry);
  return true;
}

}  // namespace

void _load_resource_task0(void* queue) {
  lrw_worker_frame(static_cast<SYS_QUEUE*>(queue), serve_disk_stage, true);
}
