// The per-type tables: the creators, the ten operation slots of each type
// with their dispatchers and defaults, and the rows that turn a meta form
// into a type.
#include "viewer/resource/registry/frame_stand_ins.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/resource/status/frame_list.h"
#include "viewer/resource/registry/registry.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/maps/map_builtins.h"

#include <cstring>
#include <string>

// The coordinate type's extension steps (the loader's).
const char* loading_coord(int session, LOAD_RESOURCE_WORK* request);
int setup_coord(LOAD_RESOURCE_WORK* request);

// The index is the type number, as in resource_table, so both tables must keep the same order;
// index 0 has no creator.
qv_new_fn qv_new_table[5] = {nullptr, &qv_new_coordinate, &qv_new_map, &qv_new_vector, &qv_new_luster};

// row_of indexes this table directly by entry->type, so the rows must stay in the order of the
// type constants, and a new type needs a row here as well as a higher upper bound in row_of. Row 0
// is all null: type 0 passes the range checks, after which the mandatory operations stop the
// program while exit_lock and close just return 0.
resource_ops resource_table[5] = {
    {},
    // coordinate
    {nullptr, &frame_draw_stand_in, &frame_get_point_stand_in, nullptr, &frame_entry_op_stand_in,
     &frame_entry_op_stand_in, nullptr, &frame_check_stand_in, &frame_entry_op_stand_in, &frame_close_stand_in},
    // map: never drawn itself
    {nullptr, &draw_map, &get_point_default, nullptr, &dummy, nullptr, nullptr, &check_default,
     nullptr, &close_default},
    // vector
    {nullptr, &frame_draw_stand_in, &frame_get_point_stand_in, nullptr, &dummy, &frame_entry_op_stand_in,
     nullptr, &frame_check_stand_in, &frame_entry_op_stand_in, &close_default},
    // luster
    {nullptr, &frame_draw_stand_in, &frame_get_point_stand_in, nullptr, &dummy, &select_default, nullptr,
     &check_default, &frame_entry_op_stand_in, &close_default},
};

// A category may have several rows, one per file type, and the lookups return them in table order.
// Starting from null, "vector" gives the pdb row, then til, then qn, then null. The row with the
// null category ends every walk and must stay last.
res_type_entry res_type_list[] = {
    {"coordinate", "*", 0, kResourceCoordinate, &loading_coord, &setup_coord},
    {"map", "qn", 0, kResourceMap, nullptr, nullptr},
    {"luster", "cr", kResTypeTargetFromFile, kResourceLuster, nullptr, nullptr},
    {"luster", "r64", kResTypeTargetFromFile, kResourceLuster, nullptr, nullptr},
    {"vector", "pdb", kResTypeTargetFromFile, kResourceVector, nullptr, nullptr},
    {"vector", "til", kResTypeTargetFromFile, kResourceVector, nullptr, nullptr},
    {"vector", "qn", 0, kResourceVector, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr},
};

namespace {

// The row of the entry's type; stops the program for an impossible type.
const resource_ops& row_of(const resource_entry* entry, const char* name) {
  // The number in the panic text tells which check failed: (1) for a type above the table, (2) for
  // a negative one, and (3), from mandatory, for an empty slot.
  if (entry->type > kResourceLuster) er_panic((std::string(name) + "(1)").c_str());
  if (entry->type < 0) er_panic((std::string(name) + "(2)").c_str());
  return resource_table[entry->type];
}

// The template lets one null check serve slots of different signatures; the pointer comes back
// unchanged, so the caller can call it in the same expression.
template <typename Fn>
Fn mandatory(Fn slot, const char* name) {
  if (slot == nullptr) er_panic((std::string(name) + "(3)").c_str());
  return slot;
}

}  // namespace

// The handler also receives its own row, so one function can serve several types and still reach
// the other slots of the type it was called for.
int draw_resource(frame_context* context, resource_entry* entry, draw_request* request) {
  const resource_ops& row = row_of(entry, "draw_resource");
  return mandatory(row.draw, "draw_resource")(context, entry, request, &row);
}

int get_point_resource(point_context* context, resource_entry* entry, point_request* request) {
  const resource_ops& row = row_of(entry, "get_point_resource");
  return mandatory(row.get_point, "get_point_resource")(context, entry, request, &row);
}

int browse_resource(resource_entry* entry, void* argument) {
  const resource_ops& row = row_of(entry, "browse_resource");
  return mandatory(row.browse, "browse_resource")(entry, argument, &row);
}

int select_resource(resource_entry* entry, void* request) {
  const resource_ops& row = row_of(entry, "select_resource");
  return mandatory(row.select, "select_resource")(entry, request, &row);
}

int check_resource(resource_entry* entry, check_counters* counters) {
  const resource_ops& row = row_of(entry, "check_resource");
  return mandatory(row.check, "check_resource")(entry, counters, &row);
}

// Unlike the operations that go through mandatory, this slot is optional: a type without it
// answers 0.
int exit_lock_resource(resource_entry* entry, void* argument) {
  const resource_ops& row = row_of(entry, "exit_lock_resource");
  return row.exit_lock != nullptr ? row.exit_lock(entry, argument, &row) : 0;
}

// An empty close slot counts as nothing to do and gives 0, but an out-of-range type still panics
// in row_of.
int close_resource(resource_entry* entry) {
  const resource_ops& row = row_of(entry, "close_resource");
  return row.close != nullptr ? row.close(entry, &row) : 0;
}

// Files the requested point under the entry's URL in the request's indicate list. An indicate that
// is not active is left as it was, and the result is 0 either way.
int get_point_default(point_context*, resource_entry* entry, point_request* request, const resource_ops*) {
  indicate_entry* indicate = _insert_indicate(&request->indicate_list, &entry->entry_url);
  if ((indicate->flags & kIndicateActive) != 0) {
    indicate->found = kIndicateFoundHere;
    std::memcpy(indicate->point, request->point, sizeof indicate->point);
    // The indicate holds its own unit string, so an earlier one is freed before it is replaced; an
    // entry without a unit leaves null there.
    if (indicate->unit != nullptr) d_f_ree(indicate->unit);
    indicate->unit = entry->unit.unit != nullptr ? ll_copy_str(entry->unit.unit) : nullptr;
  }
  return 0;
}

// Counts and flag bits only accumulate, so one set of counters can be passed over many entries.
// Bit 0 of the flags ends up set if the current entry was among those checked.
int check_default(resource_entry* entry, check_counters* counters, const resource_ops*) {
  if (entry->type >= 0 && entry->type <= kResourceLuster) counters->count[entry->type] += 1;
  if (counters->current == entry) counters->flags |= 1;
  return 0;
}

int select_default(resource_entry*, void*, const resource_ops*) { return 0; }
int close_default(resource_entry*, const resource_ops*) { return 0; }
int dummy(resource_entry*, void*, const resource_ops*) { return 0; }

void new_resource_option() { request_frame_structure(15); }

// Steps through the rows of one category: pass null to start, then the row returned last. That
// pointer must point into res_type_list, because the search resumes at the row after it. A null
// category matches nothing.
const res_type_entry* get_resource_type(const res_type_entry* previous, const char* category) {
  const res_type_entry* row = previous == nullptr ? res_type_list : previous;
  if (previous != nullptr) {
    // Being handed the end row must not advance past the array.
    if (previous->category == nullptr) return nullptr;
    ++row;
  }
  for (; row->category != nullptr; ++row)
    if (category != nullptr && std::strcmp(row->category, category) == 0) return row;
  return nullptr;
}

// The same walk keyed by type number: kResourceLuster gives the cr row, then the r64 row, then
// null. The end row carries type 0 but is never returned, since the loop tests its category first.
const res_type_entry* get_resource_type_by_no(const res_type_entry* previous, int type) {
  const res_type_entry* row = previous == nullptr ? res_type_list : previous;
  if (previous != nullptr) {
    if (previous->category == nullptr) return nullptr;
    ++row;
  }
  for (; row->category != nullptr; ++row)
    if (row->type == type) return row;
  return nullptr;
}
