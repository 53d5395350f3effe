/*
 * Stateless adapters that turn a resource entry into a frame search, a remote request or a dirty
 * rectangle.
 */
#include "viewer/frame/raster/qzr64_link.h"

#include "builtins/session/session_switch.h"
#include "lang/builtin/support.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/registry/registry.h"

bool raster_frames_show(resource_entry* resource) {
  wfid_include* shown = wf_search_wfid_include_resource(resource);
  // Tested before the search result is freed; a null result goes to the free call too.
  const bool any = shown != nullptr;
  free_wfid_include_resource(shown);
  return any;
}

qn_sexp* send_qzr64(int session, resource_entry* resource, qn_sexp* forms) {
  qnp_request request;
  request.env = Env0;
  // Points into the entry itself, which must therefore outlive the call below.
  request.url = &resource->target_url;
  request.agent = LIT("qzr64");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = forms;
  return remote_session(session, request);
}

// The array bound is not enforced: callers must pass four readable floats.
void mark_raster_layers(resource_entry* resource, const float rect[4]) {
  wf_insert_dirty_rect(resource, qz_rect{rect[0], rect[1], rect[2], rect[3]}, 0x800, 120, 10);
}
