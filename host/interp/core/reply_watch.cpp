// The stalled-reply watch: once a second, every connection with a reply
// limit and a query waiting is looked at; when its peer has sent no byte
// for the limit since the later of the query's send and the last input,
// the connection is closed as a silent one is. Its reader then ends, and
// the waiting queries fail with the connection error, so a peer that
// sends half a reply and then nothing holds no caller for ever.
//
// The same holds for a form a peer has begun and not finished: a network
// connection whose reader stands inside a form (an open list)
// with no byte for its reply limit, else its silent time-out, else the
// partial-form limit, is closed. An idle connection between forms is not.
#include "host/interp/clock.h"
#include "host/interp/interp_internal.h"
#include "lang/reader/read_context.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"

#include <vector>

namespace {

bool g_watch_started = false;
int g_partial_form_limit = 120;

// An open list of a form: the reader keeps a placeholder on its delay
// stack per open list, the bottom one being the list of the forms read.
bool inside_form(const qz_file* context) { return context->stack_size > 1; }

bool form_stalled(const qn_interpreter* qni, std::uint32_t now) {
  if (qni->kind != kKindConnect || qni->state != kStateRunning || qni->input == nullptr) return false;
  if ((qni->flags & kFlagStop) != 0 || qni->reader_context == nullptr || !inside_form(qni->reader_context)) return false;
  const int limit = qni->reply_timeout >= 0    ? qni->reply_timeout
                    : qni->silent_timeout >= 0 ? qni->silent_timeout
                                               : g_partial_form_limit;
  const std::uint32_t last = qni->reader_context->last_read_time;
  return limit >= 0 && now >= last && now - last >= static_cast<std::uint32_t>(limit);
}

bool stalled(const qn_interpreter* qni, std::uint32_t now) {
  if (qni->reply_timeout < 0 || qni->result_queue == nullptr || qni->state != kStateRunning) return false;
  if (qni->input == nullptr || (qni->flags & kFlagStop) != 0) return false;
  std::uint32_t progress = qni->reply_wait_since;
  if (qni->reader_context != nullptr && qni->reader_context->last_read_time > progress)
    progress = qni->reader_context->last_read_time;
  return now >= progress && now - progress >= static_cast<std::uint32_t>(qni->reply_timeout);
}

void watch_pass() {
  const std::uint32_t now = get_qntime_mono();
  std::vector<std::uint32_t> ids;
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next)
      if (stalled(q, now) || form_stalled(q, now)) ids.push_back(q->id);
  for (std::uint32_t id : ids) {
    qn_interpreter* qni = search_qni_id(id);
    if (qni == nullptr || !(stalled(qni, now) || form_stalled(qni, now))) continue;
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# the peer of connection %u (%s) stalled inside its %s; closed\n",
               static_cast<unsigned>(id), qni->host_name.c_str(), qni->result_queue != nullptr ? "reply" : "form");
    qni->reply_stalled = true;
    qni->flags |= kFlagStop;
    qni_flag_raised();
    close_stream_of(qni, qni->input);
    interrupt_fifo(qni);
  }
}

void reply_watch_task(void*) {
  for (;;) {
    sleep_sec(1);
    watch_pass();
  }
}

}  // namespace

void start_reply_watch() {
  if (g_watch_started) return;
  g_watch_started = true;
  create_task(&reply_watch_task, nullptr, 3, "reply_watch_task");
}

void set_partial_form_timeout(int seconds) { g_partial_form_limit = seconds < 0 ? -1 : seconds; }

int set_reply_timeout(std::uint32_t id, int seconds) {
  qn_interpreter* qni = search_qni_id(id);
  if (qni == nullptr) return -1;
  qni->reply_timeout = seconds < 0 ? -1 : seconds;
  if (seconds >= 0) start_reply_watch();
  return 0;
}
