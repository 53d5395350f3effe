// Setting a switch's mode: a new local frame, a remote frame opened by the
// agent, or idle again with the active frame closed.
#include "app/mapframe/flame_switch.h"
#include "app/mapframe/remote_protocol.h"

#include "builtins/session/session_switch.h"
#include "lang/values/value.h"
#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"

#include <cstdio>

namespace {

void free_text(l_char** text) {
  if (*text != nullptr) d_f_ree(*text);
  *text = nullptr;
}

void keep_copy(l_char** slot, const l_char* text) {
  if (text == nullptr) return;
  free_text(slot);
  *slot = ll_copy_str(text);
}

void leave_to_idle(flame_switch* sw) {
  if (sw->mode == kSwitchRemote) {
    stop_redraw_tick(sw);
    if (sw->session != 0) {
      // A frame the agent never opened is not closed there.
      if (sw->remote_id != 0) remote_close(sw);
      close_session(sw->session);
      sw->session = 0;
    }
    delete_sw_hash(sw);
    invalidate_cached_status(sw);
  } else if (sw->mode == kSwitchLocal && sw->local != nullptr) {
    wf_close(sw->local);
  }
  sw->mode = kSwitchIdle;
  sw->remote_id = 0;
  sw->local = nullptr;
  free_text(&sw->format);
  free_text(&sw->quality);
}

}  // namespace

int call_wf_set_flame_switch(flame_switch* sw, std::int32_t mode, const l_char* agent_url, const l_char*,
                             const l_char*, const l_char* format, const l_char* quality) {
  std::printf("FLAME SWITCH\n");
  std::fflush(stdout);
  // Entering a mode leaves the active one first, so that no frame or
  // session is left behind without an owner.
  if (sw->mode != kSwitchIdle && mode != kSwitchIdle) leave_to_idle(sw);
  keep_copy(&sw->format, format);
  keep_copy(&sw->quality, quality);
  switch (mode) {
    case kSwitchLocal:
      sw->mode = kSwitchLocal;
      delete_sw_hash(sw);
      sw->local = wf_open();
      free_text(&sw->format);
      free_text(&sw->quality);
      return 0;
    case kSwitchIdle:
      leave_to_idle(sw);
      return 0;
    case kSwitchRemote: {
      sw->mode = kSwitchRemote;
      sw->local = nullptr;
      free_url(&sw->agent_url);
      zero_url(&sw->agent_url);
      if (agent_url == nullptr || get_url2(&sw->agent_url, agent_url) != 0 || sw->agent_url.scheme == nullptr ||
          sw->agent_url.host == nullptr)
        return -1;
      sw->session = open_session(1);
      if (remote_open(sw) != 0) return -1;
      insert_sw_hash(sw);
      start_redraw_tick(sw);
      return 0;
    }
    default:
      return -1;
  }
}

void free_flame_switch(flame_switch* sw) {
  leave_to_idle(sw);
  free_url(&sw->agent_url);
  zero_url(&sw->agent_url);
}
