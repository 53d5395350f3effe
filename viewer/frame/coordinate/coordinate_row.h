// The coordinate row of the resource table: a layer that shows a
// coordinate system behaves as the union of its children, each drawn,
// clicked, selected, checked, locked and closed through the map that
// carries it into the system. Also the system's QN hooks ("initial",
// "button-action"), the smoothing of its data resolution and the frames'
// "qv-set-status".
#pragma once

#include "lang/values/env.h"
#include "viewer/frame/frame_types.h"
#include "viewer/resource/registry/registry.h"

#include <string>

struct c_link;

// ---- The row ----

int draw_coordinate(frame_context* frame, resource_entry* coordinate, draw_request* request, const resource_ops*);
int get_point_coordinate(point_context* frame, resource_entry* coordinate, point_request* request,
                         const resource_ops*);
// argument: a browse_record.
int browse_coord(resource_entry* coordinate, void* argument, const resource_ops*);
int select_coordinate(resource_entry* coordinate, void* select, const resource_ops*);
int check_coordinate(resource_entry* coordinate, check_counters* counters, const resource_ops*);
int exit_lock_coord(resource_entry* coordinate, void* value, const resource_ops*);
int close_coord(resource_entry* coordinate, const resource_ops*);

// Installs the coordinate and vector rows' drawing operations, binds
// "qv-set-status" for coordinate systems and starts the picture fetch
// task; once, at viewer start after the resource model and the frames.
void init_coordinate_row();

// ---- Links ----

// A link is busy while one browse turn handles it (under res_lock).
bool _link_busy(const c_link* link);
void _set_link_busy(const c_link* link, bool busy);
// The child URL names a coordinate system (ends with ".crd").
bool link_to_coordinate(const c_link* link);
// A link counts for draw, get point, select, check and exit lock: not
// busy, child and map known (caller holds res_lock).
bool _link_counts(const c_link* link);
// Fills an empty map rectangle from the child's rectangle through the map.
void setup_minrect(c_link* link);

// ---- Browse ----

// The requests for the children and maps the sample needs (budget:
// the record's progress, 1 per request); null when none.
struct LOAD_RESOURCE_WORK;
LOAD_RESOURCE_WORK* load_children_map(resource_entry* coordinate, browse_record* record);
// Attaches what arrived; true when a child or map was attached.
bool browse_children_map(int session, resource_entry* coordinate, browse_record* record, LOAD_RESOURCE_WORK* list);

// ---- Per-system drawing state ----

// What the row keeps per coordinate system besides its entry: the button
// mode the last matching "button-action" case set.
struct coordinate_drawing {
  std::string button_mode;
};
coordinate_drawing& drawing_of(const resource_entry* coordinate);

// ---- Hooks ----

// Runs the system's "initial" forms; errors are printed to standard
// output and the next form runs.
void do_initial(resource_entry* coordinate);
// Runs the body of the first "case" of the system's "button-action" list
// whose action and target match; true when one matched.
bool do_button_action(resource_entry* coordinate, const char* action, const char* target);

// Binds "qv-set-status" in the coordinate environment to the frames'
// forwarder; once.
void init_coordinate_browse();
// After a children or parents index was read: every frame re-checks its
// loaded structure.
void load_coordinate_option();
