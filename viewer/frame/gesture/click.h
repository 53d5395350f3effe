// A click on a frame: the objects under the point (on-map pictures that
// answer clicks, then each visible layer's resource through its get-point
// operation), their button actions, the information still to be asked for,
// and the plane that highlights the selected objects.
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/status/daviri_status.h"

#include <cstdint>
#include <cstring>

// What a resource's get-point operation receives: the registry's request
// (indicate list and the two points of the layer, 16 bytes) followed by
// the click in frame cells and the mode. The frame itself is passed as
// the point context.
struct point_query : point_request {
  float frame_x, frame_y;
  std::int32_t mode;  // 1 for a click
};
// The two points in the layer's coordinates: the click and one cell to
// its right (x, y, x2, y2).
inline void set_query_points(point_request* request, const float points[4]) {
  std::memcpy(request->point, points, sizeof request->point);
}
inline void get_query_points(const point_request* request, float points[4]) {
  std::memcpy(points, request->point, sizeof request->point);
}
inline daviri_flame* query_frame(point_context* context) { return reinterpret_cast<daviri_flame*>(context); }

// What the click information provides; each may be null (nothing is then
// asked or carded, and a click selects nothing).
struct click_info_hooks {
  void (*clear_info)(daviri_flame* frame) = nullptr;
  // A card for an on-map picture's object: (frame, resource id, object id).
  void (*picture_card)(daviri_flame* frame, std::int32_t resource_id, std::int32_t object_id) = nullptr;
  // Asks for the information still missing: -1 when requests were sent.
  int (*invoke_pending)(daviri_flame* frame) = nullptr;
  // A copy of the frame's information list, its next entry, the entry's
  // button-action data, and the list's release.
  infolist_entry* (*copy_info)(daviri_flame* frame) = nullptr;
  infolist_entry* (*next_info)(infolist_entry* entry) = nullptr;
  void* (*action_data)(infolist_entry* entry) = nullptr;
  void (*free_info)(infolist_entry* list) = nullptr;
  // Keeps the list as the frame's click list until the information comes
  // (the previous one freed).
  void (*keep_click_list)(daviri_flame* frame, infolist_entry* list) = nullptr;
  // Whether the resource has a button-action table, and running one:
  // non-zero when an action ran.
  bool (*has_button_actions)(resource_entry* resource) = nullptr;
  int (*button_action)(resource_entry* resource, const char* name, void* data) = nullptr;
};
void set_click_info_hooks(const click_info_hooks& hooks);

// Builds the frame's indicate list for (x, y); mode 1 looks at clickable
// on-map pictures first, and a picture with a reference answers through
// the status record (flag 0x1000000) instead.
void wf_indicate(daviri_flame* frame, daviri_status* status, int x, int y, int mode);
// 1 when a visible layer's resource ran the named action for the record.
int wf_button_action(daviri_flame* frame, infolist_entry* info, const char* name);
// The selection plane of a click: its sequence number, or 0 (kind 0, no
// cells) when nothing was selected or information was asked for.
std::int32_t _wf_click(daviri_flame* frame, daviri_plane* plane, infolist_entry* list);
// Indicates at (x, y); with a plane answers _wf_click, else asks for the
// pending information and answers 0.
std::int32_t wf_click(daviri_flame* frame, daviri_status* status, daviri_plane* plane, int x, int y);
