// A coordinate's links to maps: the children index and parent lists that
// fill the rings, and the look-ups of the map between two systems.
#include "viewer/resource/coordinate/qv_coordinate.h"

#include "lang/builtin/support.h"
#include "runtime/fields/get_field.h"
#include "runtime/memory/d_alloc.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/meta/reply_url.h"
#include "viewer/resource/registry/frame_stand_ins.h"
#include "viewer/resource/status/frame_list.h"

#include <cstdio>

namespace {

// Every check bit: the frames re-check their structure after a new link.
constexpr int kAllCheckBits = 15;

resource_entry* default_load(const url_t* url) { return load_resource(-1, url, 0); }

// The loader get_map_between uses for both the destination coordinate and the map;
// set_coordinate_loader swaps it.
coordinate_load_fn coordinate_load = &default_load;

// True for a list whose first item is the given symbol; other values in an index fail the test and
// are passed over.
bool headed(qn_sexp* element, const char* name) {
  return get_type(element) == SEXP_PAIR && get_type(car(element)) == SEXP_SYMBOL &&
         l_strcmp(as_symbol(car(element))->name, LIT(name)) == 0;
}

// Makes a link that is a ring of its own, with null end and map pointers and an empty minrect, so
// a field its record does not supply has a defined value. The caller owns it until it is inserted.
c_link* new_link() {
  auto* link = static_cast<c_link*>(d_alloc(sizeof(c_link)));
  *link = c_link{};
  link->next = link;
  link->previous = link;
  link->minrect = kEmptyRect;
  return link;
}

// A URL text into a record; false (record freed) when it does not parse
// or has no scheme.
bool parse_url(url_t* out, const l_char* text) {
  // The record is zeroed before parsing so that it can be freed on failure. On success its strings
  // belong to the caller.
  zero_url(out);
  if (get_url2(out, text) == 0 && out->scheme != nullptr) return true;
  free_url(out);
  return false;
}

// The first link of the ring with a greater priority, or the head: a new
// link goes in front of it, after every link of equal priority.
c_link* insertion_point(c_link* head, std::int16_t priority) {
  // With priorities 1, 3, 3, 5 in the ring, a new 3 stops at the 5 and goes in before it. Reaching
  // the head means appending at the end.
  c_link* at = head->next;
  while (at != head && at->priority <= priority) at = at->next;
  return at;
}

// Inserts the link unless one of the ring matches it (same source URL in
// a children ring, same destination URL in a parents ring), checking and
// inserting under one hold of res_lock so that two loaders of one index
// cannot both add it. True when it went in.
bool insert_unless_known(c_link* head, c_link* link, bool by_source) {
  i_lock_task(res_lock);
  bool known = false;
  for (c_link* at = head->next; at != head && !known; at = at->next)
    known = by_source ? url_cmp_str(&at->source_url, &link->source_url) == 0
                      : url_cmp_str(&at->destination_url, &link->destination_url) == 0;
  if (!known) c_link_insert_before(insertion_point(head, link->priority), link);
  i_unlock_task(res_lock, "insert_c_link");
  // On false the link was not taken, and the caller still has to free it.
  return !known;
}

std::int32_t integer_or_zero(qn_sexp* value) {
  return get_type(value) == SEXP_INTEGER ? static_cast<std::int32_t>(as_integer(value)->value) : 0;
}

// Reads (mod A B). Item 0 is the symbol, so the values are items 1 and 2; without the list the
// link keeps its zeros, and an item that is no integer counts as 0.
void read_mod(c_link* link, qn_sexp* record) {
  qn_sexp* mod = get_el_by_symbol(record, LIT("mod"));
  if (mod == nullptr) return;
  link->mod[0] = integer_or_zero(get_el(mod, 1));
  link->mod[1] = integer_or_zero(get_el(mod, 2));
}

// Reads (mr X0 Y0 X1 Y1) all or nothing: the numbers are gathered first, and one that cannot be
// read leaves the empty rectangle in place.
void read_mr(c_link* link, qn_sexp* record) {
  qn_sexp* mr = get_el_by_symbol(record, LIT("mr"));
  float v[4];
  if (mr == nullptr) return;
  for (int i = 0; i < 4; ++i)
    if (get_fi(&v[i], get_el(mr, i + 1)) != 0) return;
  link->minrect = {v[0], v[1], v[2], v[3]};
}

// The fields of a record after its head; statuses as get_field gives them.
struct record_fields {
  const l_char* dest = nullptr;
  const l_char* src = nullptr;
  const l_char* map = nullptr;
  std::int32_t dp = 0;
  int dest_status = FIELD_ABSENT, src_status = FIELD_ABSENT, map_status = FIELD_ABSENT, dp_status = FIELD_ABSENT;
};
record_fields read_record(qn_sexp* record) {
  record_fields f;
  l_char* dp_unit = nullptr;
  get_field(cdr(record), LIT("dest"), "s", &f.dest, &f.dest_status, LIT("src"), "s", &f.src, &f.src_status,
            LIT("map"), "s", &f.map, &f.map_status, LIT("dp"), "i", &f.dp, &f.dp_status, &dp_unit, nullptr);
  // A missing or mistyped dp is no error; the record then has priority 0.
  if (f.dp_status != FIELD_STORED) f.dp = 0;
  return f;
}

}  // namespace

// Null restores the default loader.
void set_coordinate_loader(coordinate_load_fn load) { coordinate_load = load != nullptr ? load : &default_load; }

int c_link_count(const c_link* head) {
  int n = 0;
  for (const c_link* at = head->next; at != head; at = at->next) ++n;
  return n;
}

// Adds a children link for each record of the index whose dest is this coordinate's own URL;
// records for other coordinates are skipped silently. Records with missing fields or an unreadable
// src or map are logged and skipped, so one bad record does not stop the rest, and the result is 0
// in any case.
int load_children(resource_entry* entry, qn_sexp* index) {
  std::int32_t index_time = 0;
  c_link* children = &entry->coordinate.children;
  for (qn_sexp* cell = index; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    if (headed(element, "cindex")) {
      std::fprintf(stderr, "************** CINDEX %ls\n",
                   reinterpret_cast<const wchar_t*>(get_url_str2(&entry->entry_url)));
      qn_sexp* time = get_el(element, 1);
      if (get_type(time) == SEXP_INTEGER) {
        index_time = static_cast<std::int32_t>(as_integer(time)->value);
        std::fprintf(stderr, "* TIME = %i\n", index_time);
      }
      continue;
    }
    if (!headed(element, "record")) continue;
    record_fields f = read_record(element);
    if (f.src_status != FIELD_STORED || f.map_status != FIELD_STORED || f.dest_status != FIELD_STORED) {
      std::fprintf(stderr, "load_map error %i %i\n", f.src_status, f.map_status);
      continue;
    }
    url_t dest, src, map;
    if (!parse_url(&dest, f.dest)) continue;
    // The parsed dest serves only this comparison and is freed at once; the link gets a copy of
    // the entry's URL instead.
    bool ours = url_cmp_str(&dest, &entry->entry_url) == 0;
    free_url(&dest);
    if (!ours) continue;
    if (!parse_url(&src, f.src)) {
      std::fprintf(stderr, "load_map error %i %i\n", FIELD_WRONG_TYPE, f.map_status);
      continue;
    }
    if (!parse_url(&map, f.map)) {
      free_url(&src);
      std::fprintf(stderr, "load_map error %i %i\n", f.src_status, FIELD_WRONG_TYPE);
      continue;
    }
    c_link* link = new_link();
    // The link takes over the strings of src and map, which is why neither is freed after this
    // point, while both error paths above free what had been parsed.
    link->source_url = src;
    copy_url(&link->destination_url, &entry->entry_url);
    link->map_url = map;
    link->destination = entry;
    // Priorities are kept in 16 bits, so a dp beyond 32767 wraps: 70000 becomes 4464.
    link->priority = static_cast<std::int16_t>(f.dp);
    read_mod(link, element);
    read_mr(link, element);
    // For records with the same source the first one in stays, and a duplicate asks for no
    // structure check.
    if (insert_unless_known(children, link, true))
      request_frame_structure(kAllCheckBits);
    else
      free_c_link(link);
  }
  // The time goes to the whole ring, including links from earlier indexes. An index without an
  // integer time sets them all to 0.
  i_lock_task(res_lock);
  for (c_link* at = children->next; at != children; at = at->next) at->index_time = index_time;
  i_unlock_task(res_lock, "load_children");
  return 0;
}

// The counterpart for links out of this coordinate. The entry itself is the source, so a record's
// src is not needed or compared, and mod and mr are not read. Duplicates are recognised by
// destination URL.
int load_parents(resource_entry* entry, qn_sexp* list) {
  c_link* parents = &entry->coordinate.parents;
  for (qn_sexp* cell = list; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    if (!headed(element, "record")) continue;
    record_fields f = read_record(element);
    if (f.dest_status != FIELD_STORED || f.map_status != FIELD_STORED) {
      std::fprintf(stderr, "load_map error %i %i\n", f.dest_status, f.map_status);
      continue;
    }
    url_t dest, map;
    if (!parse_url(&dest, f.dest)) {
      std::fprintf(stderr, "load_map error %i %i\n", FIELD_WRONG_TYPE, f.map_status);
      continue;
    }
    if (!parse_url(&map, f.map)) {
      free_url(&dest);
      std::fprintf(stderr, "load_map error %i %i\n", f.dest_status, FIELD_WRONG_TYPE);
      continue;
    }
    c_link* link = new_link();
    copy_url(&link->source_url, &entry->entry_url);
    link->source = entry;
    link->destination_url = dest;
    link->map_url = map;
    link->priority = static_cast<std::int16_t>(f.dp);
    if (insert_unless_known(parents, link, false))
      request_frame_structure(kAllCheckBits);
    else
      free_c_link(link);
  }
  return 0;
}

// Finds the children link whose source has this URL, or null. The link stays in the ring and is
// not the caller's to free.
c_link* get_mapping(resource_entry* entry, const url_t* url) {
  c_link* children = &entry->coordinate.children;
  for (c_link* at = children->next; at != children; at = at->next)
    if (url_cmp_str(&at->source_url, url) == 0) return at;
  return nullptr;
}

// Finds the map from one system into another by URL, loading the destination and, on first use,
// the map. The source is only matched by URL against the destination's children ring and is not
// loaded. Null covers every failure: an unreadable URL, a wrong resource type, no such link, or a
// loopback map URL listed by a destination that is not itself on loopback.
resource_entry* get_map_between(const l_char* source_text, const l_char* destination_text) {
  url_t destination_url, source_url;
  if (!parse_url(&destination_url, destination_text)) return nullptr;
  resource_entry* destination = coordinate_load(&destination_url);
  free_url(&destination_url);
  if (destination == nullptr || destination->type != kResourceCoordinate) return nullptr;
  if (!parse_url(&source_url, source_text)) return nullptr;
  c_link* link = get_mapping(destination, &source_url);
  free_url(&source_url);
  if (link == nullptr) return nullptr;
  if (link->map != nullptr) return link->map;
  // The map URL came from the destination's server (its children index).
  if (is_loopback_url(&link->map_url) && !is_loopback_url(&destination->entry_url)) return nullptr;
  // Loading runs without res_lock, so another thread may fill the pointer meanwhile. The test
  // under the lock keeps the first map stored, and both callers return that one.
  resource_entry* map = coordinate_load(&link->map_url);
  if (map == nullptr || map->type != kResourceMap) return nullptr;
  i_lock_task(res_lock);
  if (link->map == nullptr) link->map = map;
  map = link->map;
  i_unlock_task(res_lock, "get_map_between");
  return map;
}

// Compares entry pointers and loads nothing, so it finds only links whose source pointer is
// already filled in. Even then the result is null while the link's map has not been loaded.
resource_entry* get_map_between2(resource_entry* source, resource_entry* destination) {
  if (destination == nullptr || destination->type != kResourceCoordinate) return nullptr;
  c_link* children = &destination->coordinate.children;
  for (c_link* at = children->next; at != children; at = at->next)
    if (at->source == source) return at->map;
  return nullptr;
}
