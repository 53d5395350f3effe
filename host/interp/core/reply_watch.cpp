// The stalled-reply watch: once a second, every connection with a reply
// limit and a query waiting is looked at; when its peer has sent no byte
// for the limit since the later of the query's send and the last input,
// the connection is closed as a silent one is. Its reader then ends, and
// the waiting queries fail with the connection error, so a peer that
// sends half a reply and then nothing holds no caller for ever.
#include "host/interp/clock.h"
#include "host/interp/interp_internal.h"
#include "lang/reader/read_context.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"

#include <vector>

namespace {

bool g_watch_started = false;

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
      if (stalled(q, now)) ids.push_back(q->id);
  for (std::uint32_t id : ids) {
    qn_interpreter* qni = search_qni_id(id);
    if (qni == nullptr || !stalled(qni, now)) continue;
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# reply stalled for %d s on connection %u (%s); closed\n",
               static_cast<int>(qni->reply_timeout), static_cast<unsigned>(id), qni->host_name.c_str());
    qni->reply_stalled = true;
    qni->flags |= kFlagStop;
    ++qni_flags_raised;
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

int set_reply_timeout(std::uint32_t id, int seconds) {
  qn_interpreter* qni = search_qni_id(id);
  if (qni == nullptr) return -1;
  qni->reply_timeout = seconds < 0 ? -1 : seconds;
  if (!g_watch_started && seconds >= 0) {
    g_watch_started = true;
    create_task(&reply_watch_task, nullptr, 3, "reply_watch_task");
  }
  return 0;
}
