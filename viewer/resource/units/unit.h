// Coordinate units: the unit in which a coordinate system measures and
// the unit environment in which unit names are resolved. Both come from
// the coordinate system's meta: ([base-unit uri=URL unit=TEXT]) names a
// base-unit resource (a script defining units; "base" for the language's
// own units) and the unit text ("m" when not given).
//
// One shared record per coordinate URL lives on cu_list for the whole run,
// so the meta is read once however many resources refer to the system;
// entries and map ends hold copies filled from it. A shared record whose
// base-unit URL is null is a placeholder: one task is reading that
// system's meta and the others sleep on the record until it is filled.
#pragma once

#include "lang/units/units.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"

constexpr int kLockNumberCu = 735;
// Guards cu_list and every shared record.
extern SEM* cu_lock;
extern c_unit* cu_list;

// Creates cu_lock and installs the unit set-up of resource metas and map
// ends. Once; later calls change nothing.
void init_coordinate_unit();

// The shared record of a coordinate URL, or null.
c_unit* search_c_unit(const l_char* url);
c_unit* _search_c_unit(const l_char* url);

// Fills `unit` for the coordinate URL: its texts from the shared record
// (made from `meta`, or from the meta fetched with load_meta when meta is
// null), then its unit environment. session: an open session, or -1 to
// open one when a fetch is needed. Two tasks asking for one URL at once
// make one meta request. On failure the base-unit URL stays null.
void setup_c_unit(c_unit* unit, int session, const l_char* url, qn_sexp* meta);

// Sets (creates or replaces) the shared record of URL, wakes its waiters,
// copies it into `unit` and resolves the copy's unit environment. The
// shared record. Callers use it with "base" and "m" when setup_c_unit
// left the base-unit URL null.
c_unit* set_c_unit(c_unit* unit, const l_char* url, const l_char* base_url, const l_char* unit_text);

// Resolves the unit environment of the record's base-unit URL: Env0's for
// "base", a registered one, or one built from the base-unit resource's
// data script (fetched with load_meta, evaluated in the data environment).
// Leaves it null when the script cannot be had or defines no units.
void setup_uenv(c_unit* unit, int session);

// Inner forms for a caller that holds cu_lock. A base-unit text other
// than "base" is resolved against the coordinate URL; a null one makes a
// placeholder.
c_unit* _new_c_unit(const l_char* url, const l_char* base_url, const l_char* unit_text);
c_unit* _set_c_unit(const l_char* url, const l_char* base_url, const l_char* unit_text);

// The base-unit element of a meta reply: uri and unit, "base" and "m"
// when absent. The meta may be (meta ...) itself or any list holding it.
void read_base_unit(qn_sexp* meta, const l_char** uri, const l_char** unit_text);
