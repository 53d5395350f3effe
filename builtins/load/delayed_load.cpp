// Raw and text loads as lazy lists. Forcing an element reads just that
// element: 4096 bytes of a raw load, one piece of text up to the next
// terminator match of a text load. The delay value becomes, in place, a
// pair of the element and a new delay value over the same record, or the
// end of the list. Every record is kept on a list of loads until the
// collector finds it unreachable; the finaliser then closes its file, so a
// list the program drops half-way does not keep its file open.
#include "builtins/load/delayed_load.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/regex/regex.h"

#include <cerrno>
#include <vector>

namespace {

constexpr std::int32_t kRawChunk = 4096;
constexpr std::uint32_t kErrLoadRead = 0x80010101;

// Every load not yet finalised. Loads are made and finalised on the event
// loop's thread, the finaliser inside a collection; neither switches task
// while it changes the list.
std::vector<delayed_load*>& loads() {
  static std::vector<delayed_load*> list;
  return list;
}

void gc_load(void* block) {
  if (block == nullptr || !mem_mark(block)) return;
  auto* load = static_cast<delayed_load*>(block);
  if (load->close != nullptr) load->close(2, load->user_data);
}

qn_sexp* read_error_pair(qn_sexp* delay) {
  qn_sexp* error = error_at(delay, kErrLoadRead, "load", List(str_value("cannot read the file"), kListEnd));
  return cons(error, nullptr);
}

qn_sexp* produce_raw(qn_sexp* delay) {
  auto* load = static_cast<delayed_load*>(as_delay(delay)->from.record);
  GcScope scope("load raw");
  if (load->s == nullptr) {
    over_write_sexp(delay, nullptr);
    return delay;
  }
  std::vector<unsigned char> buffer(kRawChunk);
  std::int32_t filled = 0;
  bool end = false;
  bool failed = false;
  while (filled < kRawChunk) {
    std::int32_t n = s_read(load->s, buffer.data() + filled, kRawChunk - filled);
    if (n > 0) {
      filled += n;
    } else if (n == 0) {
      end = true;
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      failed = true;
      break;
    }
  }
  qn_sexp* result = nullptr;
  if (failed) {
    result = read_error_pair(delay);
  } else if (filled > 0) {
    qn_sexp* rest = end ? nullptr : init_delay_func(load);
    result = cons(get_raw(buffer.data(), filled), rest);
  }
  if (failed || end) finish_load(load, false);
  over_write_sexp(delay, result);
  return delay;
}

qn_sexp* produce_text(qn_sexp* delay) {
  auto* load = static_cast<delayed_load*>(as_delay(delay)->from.record);
  GcScope scope("load text");
  std::vector<l_char> text;
  bool end = false;
  qn_sexp* result = nullptr;
  if (load->s == nullptr && load->pending_count == load->pending_position) {
    result = nullptr;
  } else if (!read_text_piece(load, &text, &end)) {
    result = read_error_pair(delay);
  } else if (!end || !text.empty()) {
    if (load->escape != 0) escape_handling(&text);
    text.push_back(0);
    qn_sexp* rest = end ? nullptr : init_delay_func(load);
    result = cons(get_string(text.data()), rest);
  }
  if (end) finish_load(load, false);
  over_write_sexp(delay, result);
  return delay;
}

delayed_load* new_load(stream* s, load_close_callback close, std::intptr_t user_data) {
  auto* load = static_cast<delayed_load*>(mmalloc(sizeof(delayed_load), &gc_load));
  load->mark = &gc_load;
  load->check = nullptr;
  load->s = s;
  load->close = close;
  load->user_data = user_data;
  loads().push_back(load);
  return load;
}

}  // namespace

void finish_load(delayed_load* load, bool queue_close) {
  if (load->s != nullptr) {
    if (queue_close)
      s_close_queue(load->s);
    else
      s_close(load->s);
    load->s = nullptr;
  }
  if (load->close != nullptr) load->close(1, load->user_data);
  load->close = nullptr;
  load->user_data = 0;
  free_automaton(load->terminator);
  load->terminator = nullptr;
  if (load->cm_state != nullptr) load->cm->close(nullptr, load->cm_state);
  load->cm_state = nullptr;
  if (load->pending != nullptr) d_f_ree(load->pending);
  load->pending = nullptr;
  load->pending_count = load->pending_position = 0;
  if (load->bytes != nullptr) d_f_ree(load->bytes);
  load->bytes = nullptr;
}

qn_sexp* new_raw_load(stream* s, load_close_callback close, std::intptr_t user_data) {
  GcScope scope("new_raw_load");
  delayed_load* load = new_load(s, close, user_data);
  load->produce = &produce_raw;
  return scope.keep(init_delay_func(load));
}

qn_sexp* new_text_load(stream* s, automaton* terminator, bool escape, load_close_callback close,
                       std::intptr_t user_data) {
  GcScope scope("new_text_load");
  delayed_load* load = new_load(s, close, user_data);
  load->produce = &produce_text;
  load->terminator = terminator;
  load->escape = escape ? 2 : 0;
  load->cm = s_get_cm(s) != nullptr ? s_get_cm(s) : std_cm;
  load->cm_state = load->cm->open(nullptr);
  return scope.keep(init_delay_func(load));
}

void sp_gc_load() {
  std::vector<delayed_load*>& list = loads();
  std::size_t kept = 0;
  for (delayed_load* load : list) {
    if (mem_is_marked(load)) {
      list[kept++] = load;
      continue;
    }
    // Inside a collection: the stream goes to the close task instead of
    // being closed here.
    finish_load(load, true);
  }
  list.resize(kept);
}

int open_load_count() {
  int count = 0;
  for (delayed_load* load : loads())
    if (load->s != nullptr) ++count;
  return count;
}
