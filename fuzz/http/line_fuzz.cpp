// The reader of an interpreter connection on arbitrary bytes, as a
// session's reader task reads its peer: the stream kept open, a peer's
// line held to a small limit, each form realised under its own check point
// and the control forms told apart by their heads. Whatever comes, the
// walk ends, and an error ends nothing but its own form.
#include "fuzz/http/http_fuzz_support.h"
#include "fuzz/reader_fuzz_support.h"

#include "host/interp/remote.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/reader/read_context.h"
#include "runtime/charcode/code_manager.h"

using http_fuzz::check;

namespace {

constexpr std::int64_t kLineLimit = 1024;

bool head_is(qn_sexp* value, const char* name) {
  if (get_type(value) != SEXP_PAIR || get_type(as_pair(value)->car) != SEXP_SYMBOL) return false;
  const l_char* text = as_symbol(as_pair(value)->car)->name;
  for (; *name != 0; ++name, ++text)
    if (*text != static_cast<unsigned char>(*name)) return false;
  return *text == 0;
}

void one_input(const std::uint8_t* data, std::size_t size) {
  stream* s = http_fuzz::open_bytes(data, size);
  GcScope scope("line fuzz");
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  position->car = n_init_parse(s, "connect", "connect");
  if (raw_type(position->car) == SEXP_DELAY && as_delay(position->car)->kind != kDelayFunction) {
    qz_file* context = as_delay(position->car)->from.context;
    context->flags |= kReadKeepStream;
    context->max_line_bytes = kLineLimit;
  }
  std::size_t forms = 0;
  for (;;) {
    GcScope step("line fuzz form");
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    qn_sexp* value = as_pair(cell)->car;
    position->car = as_pair(cell)->cdr;
    if (get_type(value) == SEXP_ERROR && as_error(value)->code == kErrEndOfInput) break;
    // Every form takes at least one byte of the input.
    check(++forms <= size + 1);
    if (head_is(value, "Permission") || head_is(value, "Result") || head_is(value, "Cancel") ||
        head_is(value, "Break"))
      list_length(value);
  }
  s_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
