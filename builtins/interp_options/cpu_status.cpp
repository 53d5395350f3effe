// GetCPUStatus: one interpreter's state as (status (iid n) (thread r e)
// (mode m) (flags f) (connect-ip a) (a-type k) (thread-mode c) (msg "name")
// (stream i o e) (fifo n) (query n) (timeout s c) (live idle age) and, while
// a reader reads its input, (io "buffer" count position)), found by
// interpreter id (mode absent or "iid") or by one of its task ids.
#include "builtins/interp_options/registrars.h"

#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "lang/reader/read.h"
#include "lang/reader/read_context.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

qn_sexp* entry(const char* name, qn_sexp* a, qn_sexp* b = nullptr, qn_sexp* c = nullptr) {
  qn_sexp* tail = c != nullptr ? cons(c, nullptr) : nullptr;
  if (b != nullptr) tail = cons(b, tail);
  return cons(n_get_symbol(name), cons(a, tail));
}

qn_sexp* number(std::int64_t value) { return get_integer(value, nullptr); }

std::int64_t handle(const void* pointer) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pointer)); }

// The thread class of a kind: 1 local, 2 network, 3 internal.
int thread_class(std::uint8_t kind) {
  if (kind == kKindInternal) return 3;
  if (kind == kKindIpc || kind == kKindAccept || kind == kKindConnect || kind == kKindDescriptor) return 2;
  return 1;
}

// What the reader of an input holds: its buffer's bytes up to the first
// zero byte, the bytes in the buffer and the read position.
struct reader_snapshot {
  bool found = false;
  std::vector<unsigned char> bytes;
  std::int32_t fill = 0;
  std::int32_t position = 0;
};

// Under lex_lock: the first open reader context of the stream.
reader_snapshot snapshot_reader(const stream* input) {
  reader_snapshot snapshot;
  if (input == nullptr || qz_file_root.next == nullptr) return snapshot;
  for (qz_file* ctx = qz_file_root.next; ctx != &qz_file_root; ctx = ctx->next) {
    if (ctx->input != input || (ctx->flags & kReadClosed) != 0 || ctx->buffer == nullptr) continue;
    snapshot.found = true;
    snapshot.fill = ctx->fill;
    snapshot.position = ctx->position;
    for (int i = 0; i < kReadBufferSize && ctx->buffer[i] != 0; ++i) snapshot.bytes.push_back(ctx->buffer[i]);
    break;
  }
  return snapshot;
}

qn_sexp* io_entry(const reader_snapshot& snapshot) {
  std::vector<l_char> text(snapshot.bytes.begin(), snapshot.bytes.end());
  text.push_back(0);
  return entry("io", get_string(text.data()), number(snapshot.fill), number(snapshot.position));
}

qn_sexp* report(qn_interpreter* q, const reader_snapshot& reader) {
  int pending = 0;
  for (remote_delay* r = q->result_queue; r != nullptr && pending < 1000000; r = r->next_result) ++pending;
  i_lock_task(fifo_lock);
  std::int32_t fifo = q->fifo_count;
  i_unlock_task(fifo_lock, "GetCPUStatus");
  return List(n_get_symbol("status"), entry("iid", number(q->id)),
              entry("thread", number(handle(q->reader_task)), number(handle(q->evaluator_task))),
              entry("mode", number(q->state)), entry("flags", number(q->flags)), entry("connect-ip", number(q->peer_address)),
              entry("a-type", number(q->kind)), entry("thread-mode", number(thread_class(q->kind))),
              entry("msg", get_string(to_l_string(std_cm, q->name.c_str()))),
              entry("stream", number(handle(q->input)), number(handle(q->output)), number(handle(q->error))),
              entry("fifo", number(fifo)), entry("query", number(pending)),
              entry("timeout", number(q->silent_timeout), number(q->connection_timeout)),
              entry("live", number(q->silent_count), number(q->tick_count)),
              reader.found ? io_entry(reader) : kListEnd, kListEnd);
}

}  // namespace

QN_NATIVE(qn_GetCPUStatus) {
  const l_char* mode = get_sf_attribute(attributes, LIT("mode"));
  bool by_iid = mode == nullptr || text_is(mode, "iid");
  qn_sexp* argument = item(form, 1);
  if (get_type(argument) != SEXP_INTEGER) return error_at(form, kErrTypeMismatch, "GetCPUStatus", nullptr);
  auto n = static_cast<std::uint32_t>(as_integer(argument)->value);
  init_interpreter();
  init_lex_lock();
  // The lexer lock first, then the interpreter lock, always in this order.
  i_lock_task(lex_lock);
  i_lock_task(qni_lock);
  qn_interpreter* q = nullptr;
  if (by_iid) {
    q = search_qni_id(n);
  } else {
    // A task id is the low 32 bits of the number the report gives a task.
    std::pair<std::uint32_t, qn_interpreter*> match{n, nullptr};
    for_each_interpreter(
        [](qn_interpreter* each, void* data) {
          auto* wanted = static_cast<std::pair<std::uint32_t, qn_interpreter*>*>(data);
          if (static_cast<std::uint32_t>(handle(each->reader_task)) == wanted->first ||
              static_cast<std::uint32_t>(handle(each->evaluator_task)) == wanted->first)
            wanted->second = each;
        },
        &match);
    q = match.second;
  }
  if (q == nullptr) {
    i_unlock_task(qni_lock, "GetCPUStatus");
    i_unlock_task(lex_lock, "GetCPUStatus");
    return error_at(form, kErrInvalidParameter, "GetCPUStatus", str_value("there is no such QN interpreter"));
  }
  reader_snapshot reader = snapshot_reader(q->input);
  i_unlock_task(lex_lock, "GetCPUStatus");
  qn_sexp* result = report(q, reader);
  i_unlock_task(qni_lock, "GetCPUStatus");
  return result;
}

void init_GetCPUStatus(qnisp_env* env) { register_native(env, "GetCPUStatus", &qn_GetCPUStatus, 1, nullptr, 2, 2); }
