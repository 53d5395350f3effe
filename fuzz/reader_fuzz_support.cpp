/*
 * Brings the language up once per process, then runs each fuzz input as a task on one shared
 * headless event loop. The caller's thread drives that loop and waits on a flag the task sets
 * last, so tasks can work on variables in the caller's frame. The stream helpers build a reader
 * over the input and copy printed output into plain memory.
 */
#include "fuzz/reader_fuzz_support.h"

#include "app/application.h"
#include "host/stream.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/net/host_lookup.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reader_fuzz {

namespace {

// Both lookups are fixed: a name never resolves, and an address is always called "fuzz", so
// results don't depend on the machine's network.
bool no_name(const char*, std::uint32_t*) { return false; }
bool local_name(std::uint32_t, char* name, std::size_t size) {
  std::snprintf(name, size, "fuzz");
  return true;
}
const host_lookup_backend kLookups{&no_name, &local_name};

platform::HeadlessLoop* g_loop = nullptr;

void start_language(void* argument) {
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  // Small limits keep each input cheap.
  reader_limits limits = get_reader_limits();
  limits.max_raw_length = 1 << 20;
  set_reader_limits(limits);
  *static_cast<bool*>(argument) = true;
}

void start() {
  // A non-null loop also marks the start as done, so later inputs reuse it.
  if (g_loop != nullptr) return;
  set_host_lookup_backend(&kLookups);
  g_loop = new platform::HeadlessLoop;
  auto* application = new VApplication(*g_loop);
  application->StartUp();
  bool started = false;
  create_task(&start_language, &started, 3, "fuzz_start");
  g_loop->run_until([&] { return started; }, static_cast<platform::Nanos>(60e9));
}

struct input {
  void (*body)(const std::uint8_t* data, std::size_t size);
  const std::uint8_t* data;
  std::size_t size;
  bool done;
};

void run_input(void* argument) {
  auto* in = static_cast<input*>(argument);
  gc_push(nullptr, nullptr, "fuzz input");
  in->body(in->data, in->size);
  gc_pop(nullptr, nullptr);
  // The collection follows gc_pop, when this check point no longer spans the body's values, and
  // precedes done, so run can't return before it.
  gc_tick_notin_tick(nullptr, 0);
  in->done = true;
}

}  // namespace

void run(void (*body)(const std::uint8_t* data, std::size_t size), const std::uint8_t* data, std::size_t size) {
  start();
  input in{body, data, size, false};
  create_task(&run_input, &in, 3, "fuzz_input");
  g_loop->run_until([&] { return in.done; }, static_cast<platform::Nanos>(600e9));
  // The task holds a pointer to in, so returning before it finishes would leave it a dead frame; a
  // task not done within 600 seconds traps here.
  check(in.done);
}

qn_sexp* open_bytes(const std::uint8_t* data, std::size_t size, std::uint32_t flags) {
  stream* s = s_open_string_read(data, &utf8_cm, static_cast<std::int32_t>(size), 1);
  qn_sexp* bottom = n_init_parse(s, "fuzz", nullptr);
  // Replaces the reader's whole flag word, not just single bits.
  bottom->source->flags = flags;
  return bottom;
}

// The caller frees *out with std::free. The extra byte keeps the allocation above zero when
// nothing was printed, and the copy is made before the stream closes.
void print_to(qn_sexp* value, std::uint32_t print_flags, std::uint8_t** out, std::size_t* size) {
  stream* s = s_open_string_write(&utf8_cm);
  check(print_sexp(s, value, print_flags) == 0);
  const std::int32_t n = s_get_string_length(s);
  *size = n > 0 ? static_cast<std::size_t>(n) : 0;
  *out = static_cast<std::uint8_t*>(std::malloc(*size + 1));
  if (*size > 0) std::memcpy(*out, s_get_string(s), *size);
  s_close(s);
}

}  // namespace reader_fuzz
