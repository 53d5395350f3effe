// What routing asks of the loader: the resources of a path loaded (maps
// whole, coordinates as far as their units), their load states, a
// coordinate's body text and the purge of a URL from the resource cache.
#include "store/rcache/rs_cache.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/routing/routing.h"

#include <vector>

namespace {

// Routes load at this priority offset.
constexpr int kRoutePriority = 3;

std::basic_string<l_char> lstring(const std::u32string& text) { return {text.begin(), text.end()}; }

// Each request is put in front, so the list runs backwards: coordinates c1, c2 and map m1 give m1,
// c2, c1. Kind 1 marks coordinates, kind 0 maps.
LOAD_RESOURCE_WORK* path_requests(const std::vector<std::u32string>& coordinates,
                                  const std::vector<std::u32string>& maps) {
  LOAD_RESOURCE_WORK* list = nullptr;
  auto add = [&list](const std::u32string& url, int kind) {
    list = new_lrw(list);
    get_url2(&list->url, lstring(url).c_str());
    list->kind = kind;
    list->state = kLrwLoading;
  };
  for (const auto& c : coordinates) add(c, 1);
  for (const auto& m : maps) add(m, 0);
  return list;
}

// The answer has one element per map, in the order of maps, with null where the load did not
// finish well. Coordinates are loaded but not reported.
std::vector<resource_entry*> load_path(const std::vector<std::u32string>& coordinates,
                                       const std::vector<std::u32string>& maps) {
  LOAD_RESOURCE_WORK* list = path_requests(coordinates, maps);
  load_resource_list(list, kRoutePriority, 1);
  std::vector<resource_entry*> entries;
  for (const auto& m : maps) {
    url_t url{};
    get_url2(&url, lstring(m).c_str());
    // The map's URL is parsed as it was for its request, so both give the same text to compare.
    resource_entry* entry = get_lrw(list, &url);
    free_url(&url);
    entries.push_back(entry);
  }
  // Frees the requests only; the entries collected above stay valid.
  free_lrw_req_next(list);
  return entries;
}

// Results are not looked at here, and the list goes to dispose_lrw instead of being freed
// directly, since its requests may still be under way.
void request_path(const std::vector<std::u32string>& coordinates, const std::vector<std::u32string>& maps) {
  LOAD_RESOURCE_WORK* list = path_requests(coordinates, maps);
  load_resource_list(list, kRoutePriority, 0);
  dispose_lrw(list, 0);
}

int check(const std::u32string& url, int kind) { return resource_check(lstring(url).c_str(), kind); }

// On false, body is left as it was. The type is checked before the coordinate part is read, and
// the ended flag must be set, though that flag also follows a failed load.
bool coordinate_body(const std::u32string& url_text, std::u32string* body) {
  url_t url{};
  get_url2(&url, lstring(url_text).c_str());
  resource_entry* entry = search_resource_by_entry(&url);
  free_url(&url);
  if (entry == nullptr || entry->type != kResourceCoordinate || (entry->flags & kEntryLoadEnded) == 0) return false;
  const l_char* text = entry->coordinate.body;
  if (text == nullptr) return false;
  body->clear();
  for (; *text != 0; ++text) *body += static_cast<char32_t>(*text);
  return true;
}

// The text is passed on as given, without the URL parsing the functions above do.
void purge_resource(const std::u32string& url) { purge_rs_cache(url); }

}  // namespace

void install_routing_resources() {
  routing_resources resources;
  resources.load_path = load_path;
  resources.request_path = request_path;
  resources.check = check;
  resources.coordinate_body = coordinate_body;
  resources.purge_resource = purge_resource;
  set_routing_resources(resources);
}
