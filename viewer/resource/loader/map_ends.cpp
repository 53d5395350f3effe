// A map's end units are set up from its end coordinates' metas when the
// map is built. A map whose end coordinate is still being loaded (by a
// request of a later batch, or of another server) is built once that load
// has ended, so that the coordinate's meta comes from that load instead of
// a request of its own.
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "viewer/resource/loader/loader_internal.h"

#include <algorithm>
#include <vector>

namespace {

// Woken when a batch joins res_q2 and when any request ends.
const char reply_channel = 0;

const l_char kMetaName[] = {'m', 'e', 't', 'a', 0};
const l_char kSrc[] = {'s', 'r', 'c', 0};
const l_char kDest[] = {'d', 'e', 's', 't', 0};

// The URL text of an end given as text in the meta element, resolved
// against the map's URL as the map type resolves it; empty when it does
// not resolve.
std::u32string end_url(const l_char* base, qn_sexp* meta, const l_char* name) {
  qn_sexp* element = get_el_by_symbol(meta, name);
  if (element == nullptr) return {};
  qn_sexp* text = get_el(element, 1);
  if (get_type(text) != SEXP_STRING) return {};
  l_char* composed = compose_url(base, as_string(text)->text);
  if (composed == nullptr) return {};
  url_t url{};
  std::u32string out;
  if (get_url2(&url, composed) == 0) out = url_record_text(&url);
  free_url(&url);
  d_f_ree(composed);
  return out;
}

// The requests reply workers hold now, over all servers.
std::vector<LOAD_RESOURCE_WORK*> held;

// Loaded by a request outside `building` that is not held itself: a map
// never waits for a held one, so ends that name each other (across
// servers, too) cannot hold one another for ever.
bool being_loaded_elsewhere(const std::u32string& url, const std::vector<LOAD_RESOURCE_WORK*>& building) {
  if (url.empty()) return false;
  for (int kind = 0; kind <= 1; ++kind) {
    LOAD_RESOURCE_WORK* first = _search_first_list(url, kind);
    if (first == nullptr || std::find(building.begin(), building.end(), first) != building.end()) continue;
    if (std::find(held.begin(), held.end(), first) == held.end()) return true;
  }
  return false;
}

}  // namespace

void _hold_map(LOAD_RESOURCE_WORK* request) { held.push_back(request); }

void _release_held_map(LOAD_RESOURCE_WORK* request) {
  auto it = std::find(held.begin(), held.end(), request);
  if (it != held.end()) held.erase(it);
}

bool _map_end_pending(LOAD_RESOURCE_WORK* request, const std::vector<LOAD_RESOURCE_WORK*>& building) {
  qn_sexp* meta = get_el_by_symbol(request->meta, kMetaName);
  if (meta == nullptr) return false;
  const std::u32string own = lrw_url_text(request);
  std::vector<l_char> base(own.begin(), own.end());
  base.push_back(0);
  for (const l_char* name : {kSrc, kDest})
    if (being_loaded_elsewhere(end_url(base.data(), meta, name), building)) return true;
  return false;
}

void wake_reply_stage() { wakeup_task(&reply_channel); }

void sleep_reply_stage() { sleep_res(&reply_channel); }
