// What a view agent calls back in the viewer: "win-flame-event" for a
// frame's redraw, click plane, information status and layer events, and
// "win-flame-indicate-event" for its loading counters. Both come from a
// peer: they act only for a switch whose own agent connection is the one
// they are evaluated on, and refuse everything else with an error value.
#include "app/mapframe/agent_events.h"
#include "app/mapframe/remote_protocol.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/session/session_state.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/printer/print.h"
#include "viewer/resource/builtins/builtin_support.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kErrEventType = 0x80030806;
constexpr std::uint32_t kErrEventParam = 0x80040503;

// Walks from the switch's session to its server and on to the agent named "daviri". A result of 0
// means that some step of the walk found nothing.
std::uint32_t agent_connection(const flame_switch* sw) {
  if (sw->session == 0) return 0;
  con_session* session = find_session(qnp_session_of(sw->session));
  if (session == nullptr || session->server == nullptr) return 0;
  con_agent* agent = find_agent(session->server, "daviri");
  return agent != nullptr ? agent->connection : 0;
}

bool evaluated_on_own_connection(const flame_switch* sw) {
  const std::uint32_t connection = agent_connection(sw);
  // The zero test keeps a switch without an agent from matching an evaluation whose own id happens
  // to be 0.
  return connection != 0 && static_cast<std::uint32_t>(get_my_iid()) == connection;
}

// The setter replaces null with the default, so this pointer is never null and event_switch calls
// it untested.
agent_event_check_fn event_check = &evaluated_on_own_connection;

void print_form(qn_sexp* form, const char* suffix) {
  print_sexp(s_task_stdout(), form, kPrintRawShort);
  ss_printf("%s", suffix);
  s_flush(s_task_stdout());
}

// The switch the head's "flame-id" names (1 without one), when the event
// may act for it; else null with the reason on standard error.
flame_switch* event_switch(qn_sym_field* attributes, const char* name) {
  std::int32_t id = 1;
  if (const l_char* text = get_sf_attribute(attributes, LIT("flame-id"))) {
    bool ok = false;
    const std::int64_t v = resource_builtins::read_i(text, &ok);
    // The range is tested before the narrowing cast: 2147483648 would otherwise turn into a
    // negative id and might name another frame.
    if (!ok || v < INT32_MIN || v > INT32_MAX) {
      std::fprintf(stderr, "%s: unreadable flame-id\n", name);
      return nullptr;
    }
    id = static_cast<std::int32_t>(v);
  }
  // An id of 0 is refused without a search, and a switch found in any mode but remote is treated
  // as if it were not there.
  flame_switch* sw = id != 0 ? search_sw_id(id) : nullptr;
  if (sw == nullptr || sw->mode != kSwitchRemote) {
    std::fprintf(stderr, "%s: no remote frame %d\n", name, id);
    return nullptr;
  }
  if (!event_check(sw)) {
    std::fprintf(stderr, "%s: frame %d is not served on this connection\n", name, id);
    return nullptr;
  }
  return sw;
}

// Builds the error value for a wrong parameter or frame; arguments of the wrong type are reported
// separately with kErrEventType.
qn_sexp* refusal(qn_sexp* form, const char* name, const char* why) {
  return resource_builtins::detail_error(form, kErrEventParam, name, {resource_builtins::text(why)});
}

}  // namespace

void set_agent_event_check(agent_event_check_fn fn) { event_check = fn != nullptr ? fn : &evaluated_on_own_connection; }

// Checks run from cheap to specific: the code's type, its range, the frame, and last the data,
// which is read only by the kinds that carry some. Null is the answer on success.
QN_NATIVE(qn_win_flame_event) {
  qn_sexp* code = item(form, 1);
  qn_sexp* data = item(form, 2);
  if (get_type(code) != SEXP_INTEGER)
    return resource_builtins::detail_error(form, kErrEventType, "win-flame-event",
                                           {resource_builtins::text("type missmatch")});
  // The echo comes before the range and frame checks, so a refused event still shows on the task's
  // output, provided its code was an integer.
  print_form(form, "\n");
  const std::int64_t kind = as_integer(code)->value;
  // Kinds 1 to 5 are what a widget knows; anything else has no meaning.
  if (kind < 1 || kind > 5) return refusal(form, "win-flame-event", "unknown event kind");
  flame_switch* sw = event_switch(attributes, "win-flame-event");
  if (sw == nullptr) return refusal(form, "win-flame-event", "unknown frame");
  switch (kind) {
    case 1:
      // A redraw does not go through event_callback here: it is marked on the switch and
      // qvagent_redraw_step is called to take it on.
      sw->redraw_pending = 1;
      qvagent_redraw_step(sw);
      break;
    case 2: {
      daviri_plane plane;
      // Here 0 means failure, while list2qvstatus below reports failure with a non-zero result.
      // The plane is a local, so the callback may use its pointer only during the call.
      if (read_redraw_reply(data, &plane, kFrameMaxSide, kFrameMaxSide) == 0) {
        print_form(form, " - INVALID PARAM\n");
        return refusal(form, "win-flame-event", "invalid event parameter");
      }
      if (sw->event_callback != nullptr) sw->event_callback(sw->local, 2, &plane, sw->event_data);
      break;
    }
    case 3: {
      daviri_status status;
      wf_init_status(&status);
      // The type test comes first, so only a pair reaches the parser. The status is freed on this
      // path too, since parsing may have failed partway.
      if (get_type(data) != SEXP_PAIR || list2qvstatus(data, &status) != 0) {
        wf_free_status(&status);
        print_form(form, " - INVALID PARAM\n");
        return refusal(form, "win-flame-event", "invalid event parameter");
      }
      // A status with neither of these two bits is dropped quietly: the callback is not called,
      // yet the event still counts as accepted.
      if ((status.flags & (0x80000000u | 0x1000000u)) != 0 && sw->event_callback != nullptr)
        sw->event_callback(sw->local, 3, &status, sw->event_data);
      wf_free_status(&status);
      break;
    }
    // Only kinds 4 and 5 get here, because the range test above has refused the rest. They carry
    // no record, so the callback receives null and the data argument is ignored.
    default:
      if (sw->event_callback != nullptr) sw->event_callback(sw->local, static_cast<int>(kind), nullptr, sw->event_data);
      break;
  }
  return nullptr;
}

// Expects a list of one integer followed by two lists of seven, and flattens it into one array.
// Nothing is delivered unless the whole block was read, so the callback never sees a partly filled
// set.
QN_NATIVE(qn_win_flame_indicate_event) {
  qn_sexp* block = item(form, 1);
  std::int32_t counters[kIndicateCounters] = {};
  bool ok = get_type(block) == SEXP_PAIR && get_type(get_el(block, 0)) == SEXP_INTEGER;
  if (ok) counters[0] = static_cast<std::int32_t>(as_integer(get_el(block, 0))->value);
  // Both loops test ok, so reading stops at the first element of the wrong type.
  for (int group = 0; ok && group < 2; ++group) {
    qn_sexp* list = get_el(block, group + 1);
    for (int i = 0; ok && i < 7; ++i) {
      qn_sexp* v = get_el(list, i);
      ok = get_type(list) == SEXP_PAIR && get_type(v) == SEXP_INTEGER;
      // Slot 0 holds the leading integer, so group 1 with i 3 lands in slot 1 + 7 + 3 = 11, and
      // the last value in slot 14.
      if (ok) counters[1 + group * 7 + i] = static_cast<std::int32_t>(as_integer(v)->value);
    }
  }
  // Unlike the other builtin, this one echoes the form before refusing a wrong type, so malformed
  // reports are printed as well.
  print_form(form, "\n");
  if (!ok)
    return resource_builtins::detail_error(form, kErrEventType, "win-flame-indicate-event",
                                           {resource_builtins::text("type missmatch")});
  flame_switch* sw = event_switch(attributes, "win-flame-indicate-event");
  if (sw == nullptr) return refusal(form, "win-flame-indicate-event", "unknown frame");
  // Without a callback the report is accepted and dropped. The record passed on is a local, valid
  // only for the length of the call.
  if (sw->indicate_callback != nullptr) {
    radar_indicate indicate{};
    for (int i = 0; i < 15; ++i) indicate.count[i] = counters[i];
    sw->indicate_callback(&indicate, sw->indicate_data);
  }
  return nullptr;
}

void bind_flame_event_builtins(qnisp_env* env) {
  register_native(env, "win-flame-event", &qn_win_flame_event, 1, nullptr, 3, 3);
  register_native(env, "win-flame-indicate-event", &qn_win_flame_indicate_event, 1, nullptr, 2, 2);
}
