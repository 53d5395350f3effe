// The remote operations of a switch: one form per operation, its reply
// turned into the answer of the local entry, and the cached status.
#include "app/mapframe/remote_protocol.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/host_values/host_values.h"
#include "lang/printer/print.h"
#include "viewer/frame/gesture/gesture_index.h"
#include "viewer/radar/query_thread.h"

#include <algorithm>

namespace {

// A collector check point around one request and its reading.
struct Checkpoint {
  Checkpoint() { gc_push(nullptr, nullptr, "flame_switch"); }
  ~Checkpoint() { gc_pop(nullptr, nullptr); }
};

// Wraps a list argument in quote so that it arrives as data instead of being evaluated as a call.
qn_sexp* quoted(qn_sexp* value) { return List(n_get_symbol("quote"), value, kListEnd); }
qn_sexp* integer(std::int32_t v) { return n_get_integer(v, nullptr); }
qn_sexp* floating(double v) { return get_floating(v, nullptr); }

// A redraw reply's data block, up to a megabyte, is garbage once its
// cells are in the plane: it goes back to the heap at once instead of
// with the next collection, so that a stream of redraws does not grow the
// heap by a block each and call for a collection every few frames. The
// reply stays a plane list with empty data.
void release_plane_bytes(qn_sexp* reply) {
  // A reply that is not a list, or whose fourth element is not raw bytes, is left alone.
  qn_sexp* bytes = get_type(reply) == SEXP_PAIR ? get_el(reply, 3) : nullptr;
  if (get_type(bytes) != SEXP_RAW) return;
  qn_raw* raw = as_raw(bytes);
  // The value is emptied before the block is freed, so it never points at freed memory.
  unsigned char* block = raw->data;
  raw->data = nullptr;
  raw->length = 0;
  mfree(block);
}

qn_sexp* send(flame_switch* sw, const char* head, bool with_format, std::initializer_list<qn_sexp*> args) {
  return send_switch_form(sw, head, switch_form(sw, head, with_format, args));
}

// For operations that change the view and answer with a sequence number. The cached status is
// dropped before the request goes out, and 0 is the fallback answer.
std::int32_t sequence_op(flame_switch* sw, const char* head, std::initializer_list<qn_sexp*> args) {
  invalidate_cached_status(sw);
  Checkpoint cp;
  return reply_integer(send(sw, head, false, args), 0);
}

void copy_status(daviri_status* target, const daviri_status* source) {
  // Through the list form: every entry and text gets its own copy.
  wf_init_status(target);
  list2qvstatus(qvstatus2list(source), target);
}

}  // namespace

// Takes the lock because remote_status copies out of the same record. Callers must not hold it
// already.
void invalidate_cached_status(flame_switch* sw) {
  i_lock_task(view_agent_session_lock);
  sw->status_valid = 0;
  wf_free_status(&sw->cached);
  i_unlock_task(view_agent_session_lock, "invalidate_cached_status");
}

int remote_open(flame_switch* sw) {
  Checkpoint cp;
  qn_sexp* first = nullptr;
  // The first command is optional: it is sent only if the variable holds a list. Its failure is
  // printed, and the open goes on regardless.
  if (_eval_symbol(&first, Env0, LIT("daviri-first-cmd")) == 0 && get_type(first) == SEXP_PAIR) {
    qn_sexp* reply = send_switch_form(sw, "daviri-first-cmd", first);
    if (get_type(reply) == SEXP_ERROR) {
      ss_printf("daviri-first-cmd failure : ");
      print_sexp(s_task_stdout(), reply, kPrintRawShort);
      ss_printf("\n");
    }
  }
  // The form is made without the switch, since remote_id is only known from this reply. Anything
  // but an integer fails the open and leaves remote_id as it was.
  qn_sexp* reply = send_switch_form(sw, "qv-flame-open", switch_form(nullptr, "qv-flame-open", false, {}));
  if (get_type(reply) != SEXP_INTEGER) {
    ss_printf("qv-flame-open failure : ");
    print_sexp(s_task_stdout(), reply, kPrintRawShort);
    ss_printf("\n");
    return -1;
  }
  sw->remote_id = static_cast<std::int32_t>(as_integer(reply)->value);
  return 0;
}

void remote_close(flame_switch* sw) {
  Checkpoint cp;
  send(sw, "qv-flame-close", false, {});
}

// Returns 0 with a filled record or -1 with a freed one. The record is initialised first, so the
// caller need not prepare it, but contents it already owns would be lost. Only use_cache equal to
// 1 looks at the cache; any other value asks the agent.
int remote_status(flame_switch* sw, frame_status* out, int use_cache) {
  wf_init_status(out);
  Checkpoint cp;
  if (use_cache == 1) {
    i_lock_task(view_agent_session_lock);
    const bool cached = sw->status_valid != 0;
    // Copied while the lock is held, or another task's invalidation could free the entries halfway
    // through.
    if (cached) copy_status(&out->s, &sw->cached);
    i_unlock_task(view_agent_session_lock, "remote_status");
    if (cached) return 0;
  }
  // The lock is not held while the request is out, so a slow agent does not block tasks that need
  // the cached status. It is taken again for storing the answer.
  qn_sexp* reply = send(sw, "qv-flame-status", false, {});
  i_lock_task(view_agent_session_lock);
  if (get_type(reply) == SEXP_PAIR && list2qvstatus(reply, &out->s) == 0) {
    // A status without layers is returned but not cached, so the next call asks again instead of
    // repeating it.
    if (out->s.layer_count != 0) {
      wf_free_status(&sw->cached);
      copy_status(&sw->cached, &out->s);
      sw->status_valid = 1;
    }
    i_unlock_task(view_agent_session_lock, "remote_status");
    return 0;
  }
  i_unlock_task(view_agent_session_lock, "remote_status");
  wf_free_status(out);
  return -1;
}

std::int32_t remote_set_status(flame_switch* sw, frame_status* status) {
  // The event callback cannot travel: the switch calls it for the agent's
  // events.
  if ((status->s.flags & kStatusCallback) != 0) {
    sw->event_callback = status->callback;
    sw->event_data = status->callback_argument;
  }
  invalidate_cached_status(sw);
  Checkpoint cp;
  return reply_integer(send(sw, "qv-flame-set-status", false, {quoted(qvstatus2list(&status->s))}), 0);
}

int remote_set_overlay(flame_switch* sw, const l_char* url, std::uint32_t value, std::uint32_t mask) {
  Checkpoint cp;
  // The unsigned words travel as signed integers with the same bits: a mask of 0xFFFFFFFF is sent
  // as -1.
  return reply_integer(send(sw, "qv-flame-set-overlay", false,
                            {get_string(url), integer(static_cast<std::int32_t>(value)),
                             integer(static_cast<std::int32_t>(mask))}),
                       -1);
}

// The reply is a list of sequence number, status and redraw data, in that order. Either output may
// be null and is then skipped.
std::int32_t remote_click(flame_switch* sw, daviri_status* status, daviri_plane* plane, int x, int y) {
  invalidate_cached_status(sw);
  Checkpoint cp;
  qn_sexp* reply = send(sw, "qv-flame-click", true, {integer(x), integer(y)});
  if (get_type(reply) == SEXP_ERROR) {
    ss_printf("qv-flalme-click -> ");
    print_sexp(s_task_stdout(), reply, kPrintRawShort);
    ss_printf("\n");
    return 0;
  }
  const std::int32_t seq = reply_integer(get_el(reply, 0), 0);
  // Sequence 0 leaves the plane untouched.
  if (seq != 0 && plane != nullptr) read_redraw_reply(get_el(reply, 2), plane, kFrameMaxSide, kFrameMaxSide);
  if (status != nullptr) {
    // The old contents are freed before refilling, so the caller must pass an initialised status.
    // A failed read is freed again, so no half-filled status is left.
    wf_free_status(status);
    if (list2qvstatus(get_el(reply, 1), status) != 0) wf_free_status(status);
  }
  return seq;
}

std::int32_t remote_zoom(flame_switch* sw, daviri_plane* plane, float factor) {
  const std::int32_t seq = sequence_op(sw, "qv-flame-zoom", {floating(factor)});
  if (plane == nullptr) return seq;
  // The zoom index is made here from the frame's size, as the local frame
  // would make it.
  frame_status status;
  // sequence_op has just dropped the cache, so this asks the agent for the size unless another
  // task has refilled it meanwhile.
  remote_status(sw, &status, 1);
  // The size comes from the other side, so it is bounded before it sets the length of the tables:
  // -5 becomes 0, and anything above kFrameMaxSide becomes kFrameMaxSide.
  const int w = std::clamp(status.s.width, 0, kFrameMaxSide);
  const int h = std::clamp(status.s.height, 0, kFrameMaxSide);
  wf_free_status(&status);
  *plane = daviri_plane{};
  plane->kind = kPlaneZoomIndex;
  plane->sequence = seq;
  // One entry per pixel column, and below one per row, each -1 until the index is made.
  plane->columns.assign(static_cast<std::size_t>(w), -1);
  plane->rows.assign(static_cast<std::size_t>(h), -1);
  wf_make_zoom_index(plane->columns.data(), plane->rows.data(), factor, w, h);
  return seq;
}

std::int32_t remote_move(flame_switch* sw, int x0, int y0, int x1, int y1) {
  return sequence_op(sw, "qv-flame-move", {integer(x0), integer(y0), integer(x1), integer(y1)});
}

std::int32_t remote_rotate(flame_switch* sw, float x0, float y0, float x1, float y1) {
  return sequence_op(sw, "qv-flame-rotate", {floating(x0), floating(y0), floating(x1), floating(y1)});
}

std::int32_t remote_redraw(flame_switch* sw, daviri_plane* plane, int x0, int y0, int x1, int y1) {
  Checkpoint cp;
  qn_sexp* reply = send(sw, "qv-flame-redraw", true, {integer(x0), integer(y0), integer(x1), integer(y1)});
  // The plane may reach no further than the part asked for (x, y, width,
  // height as the local redraw takes them).
  const int right = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{x0} + x1, 0, kFrameMaxSide));
  const int bottom = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{y0} + y1, 0, kFrameMaxSide));
  const std::int32_t seq = read_redraw_reply(reply, plane, right, bottom);
  // Must come after the reading, which still needs the bytes.
  release_plane_bytes(reply);
  return seq;
}

void remote_indicate(flame_switch* sw, daviri_status* status, int x, int y) {
  invalidate_cached_status(sw);
  Checkpoint cp;
  qn_sexp* reply = send(sw, "qv-flame-point-status", false, {integer(x), integer(y)});
  // The request is sent even when the caller wants no status back.
  if (status == nullptr) return;
  wf_free_status(status);
  if (get_type(reply) != SEXP_PAIR || list2qvstatus(reply, status) != 0) wf_free_status(status);
}

std::int32_t remote_purge_select(flame_switch* sw) { return sequence_op(sw, "qv-flame-purge-select", {}); }

// The chain returned belongs to the caller. Null covers both an error reply and a reply without
// threads.
query_thread* remote_get_query(flame_switch* sw) {
  Checkpoint cp;
  qn_sexp* reply = send(sw, "qv-flame-radar-get-query", false, {});
  return get_type(reply) == SEXP_PAIR ? sexp_to_q_thread(reply) : nullptr;
}

// The caller picks the operation through head; the chain is only read to build the form and stays
// the caller's.
int remote_query_op(flame_switch* sw, const char* head, query_thread* chain) {
  Checkpoint cp;
  return reply_integer(send(sw, head, false, {quoted(q_thread_to_sexp(chain, 2))}), -1);
}

// Unlike remote_query_op, this hands the chain to the reply reader as well, so the chain must stay
// alive until the reply is read.
int remote_insert_query(flame_switch* sw, query_thread* chain) {
  Checkpoint cp;
  return read_insert_reply(send(sw, "qv-flame-radar-insert-query", false, {quoted(q_thread_to_sexp(chain, 2))}),
                           chain);
}

int remote_delete_query(flame_switch* sw, std::int32_t id) {
  Checkpoint cp;
  return reply_integer(send(sw, "qv-flame-radar-delete-query", false, {integer(id)}), -1);
}

int remote_warp(flame_switch* sw, int kind, const float* rect, const float* point, float resolution, float angle,
                const l_char* target) {
  Checkpoint cp;
  // Kind 1 sends the rectangle and kind 2 the point. The unused one goes as null, so the later
  // arguments keep their places in the form.
  qn_sexp* r = kind == 1 && rect != nullptr ? qz_rect_to_qn(rect) : nullptr;
  qn_sexp* p = kind == 2 && point != nullptr ? qz_point_to_qn(point) : nullptr;
  return reply_integer(send(sw, "qv-flame-radar-warp", false,
                            {integer(kind), r, p, floating(resolution), floating(angle), get_string(target)}),
                       -1);
}

int remote_loading_status(flame_switch* sw, switch_loading_status* out) {
  Checkpoint cp;
  qn_sexp* reply = send(sw, "qv-flame-loading-status", false, {});
  // On an error reply the caller's record is left untouched.
  if (get_type(reply) == SEXP_ERROR) return -1;
  read_loading_list(reply, out);
  return 0;
}
