/*
 * Keeps one record per resource in a single table and turns the codes of vector documents into
 * object ids. A code reaching the hook is looked up in its resource's map; an unmapped one gets
 * the next id, also filed under the tile being applied, if any. No function here takes a lock.
 */
#include "viewer/frame/tiles/dm_resource.h"

#include "viewer/vector/vector_resource.h"

namespace {

std::map<resource_entry*, dm_resource>& table() {
  // Outlives static destruction: resources still registered at exit keep
  // their records reachable.
  static auto* records = new std::map<resource_entry*, dm_resource>;
  return *records;
}

}  // namespace

dm_resource* dm_resource_of(resource_entry* resource) {
  if (resource == nullptr) return nullptr;
  // Map nodes do not move, so the pointer stays valid while other records come and go, until this
  // one is dropped.
  return &table()[resource];
}

void drop_dm_resource(resource_entry* resource) { table().erase(resource); }

const std::map<resource_entry*, dm_resource>& dm_resources() { return table(); }

std::int32_t _new_tile_id(resource_entry* resource) {
  dm_resource* r = dm_resource_of(resource);
  // Added in 64 bits, since a signed 32-bit sum could overflow: after 2147483392 the sum is
  // 2147483648, above INT32_MAX, so 256 follows.
  const std::int64_t next = std::int64_t{r->last_tile_id} + 256;
  r->last_tile_id = next > 0 && next <= INT32_MAX ? static_cast<std::int32_t>(next) : 256;
  return r->last_tile_id;
}

std::int32_t _get_tile_id(resource_entry* resource, std::int32_t code) {
  dm_resource* r = dm_resource_of(resource);
  auto found = r->tile_ids.find(code);
  if (found != r->tile_ids.end()) return found->second;
  const std::int32_t id = _new_tile_id(resource);
  r->tile_ids.emplace(code, id);
  return id;
}

void _reset_tile_id(resource_entry* resource) { dm_resource_of(resource)->tile_ids.clear(); }

void install_tile_ids() {
  vector_tile_code_hook = [](resource_entry* entry, std::uint32_t code) {
    dm_resource* r = dm_resource_of(entry);
    // Must be read before _get_tile_id, which enters the code; a code met again is thus not filed
    // twice.
    const bool known = r->tile_ids.count(static_cast<std::int32_t>(code)) != 0;
    const auto id = static_cast<std::uint32_t>(_get_tile_id(entry, static_cast<std::int32_t>(code)));
    if (!known && r->applying != nullptr) r->tile_objects[r->applying].push_back(id);
    return id;
  };
}
