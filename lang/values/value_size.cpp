// Value block sizes, raw value allocation, in-place overwrite and the type
// test that completes delay values.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"

#include "runtime/system/panic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char type_table[kSexpTypeCount][12] = {
    "null",     "error", "list",    "symbol", "string", "integer",
    "floating", "function", "delay", "pointer", "raw",  "environment",
};

namespace {

// A delay value turns in place into whatever it stands for: a pair, null,
// an error (the reader), or any value at all (a function record's result),
// so its block is as large as the largest value.
constexpr std::size_t kLargestValue =
    std::max({sizeof(qn_sexp), sizeof(qn_error), sizeof(qn_pair), sizeof(qn_symbol), sizeof(qn_string),
              sizeof(qn_integer), sizeof(qn_floating), sizeof(qn_function), sizeof(qn_delay),
              sizeof(qn_pointer), sizeof(qn_raw), sizeof(qn_env_value)});

constexpr int kSizes[kSexpTypeCount] = {
    sizeof(qn_sexp),    sizeof(qn_error),    sizeof(qn_pair),     sizeof(qn_symbol),
    sizeof(qn_string),  sizeof(qn_integer),  sizeof(qn_floating), sizeof(qn_function),
    kLargestValue,      sizeof(qn_pointer),  sizeof(qn_raw),      sizeof(qn_env_value),
};

constexpr bool delay_holds_every_type() {
  for (int size : kSizes)
    if (size > kSizes[SEXP_DELAY]) return false;
  return true;
}
static_assert(delay_holds_every_type(), "a delay block must be able to hold any value");
static_assert(kSizes[SEXP_DELAY] >= static_cast<int>(sizeof(qn_delay)), "a delay block holds a delay");
// A compact reader placeholder is the header, kind, level and context.
static_assert(sizeof(qn_sexp) + 2 * sizeof(std::int32_t) + sizeof(qz_file*) == kReaderPlaceholderBytes &&
                  kReaderPlaceholderBytes == sizeof(qn_pair),
              "a compact placeholder holds kind, level and context, and a pair");
// The layout stated in value.h.
static_assert(sizeof(qn_pair) == 32 && sizeof(qn_string) == 24 && sizeof(qn_error) == 64 &&
                  sizeof(qn_function) == 64 && sizeof(qn_env_value) == 24,
              "value block sizes");

realize_hook g_realize = nullptr;

}  // namespace

int get_sexp_size(int type) {
  if (type < 0 || type >= kSexpTypeCount) {
    std::fprintf(stderr, "get_sexp_size(1) %i\n", type);
    er_panic("get_sexp_size(1)");
  }
  return kSizes[type];
}

qn_sexp* xx_alloc_sexp(int type, const char* file, int line) {
  auto* v = static_cast<qn_sexp*>(xx_mmalloc(get_sexp_size(type), &gc_qz_sexp, file, line));
  v->type = static_cast<std::uint16_t>(type);
  return v;
}

void over_write_sexp(qn_sexp* target, const qn_sexp* source) {
  lock_mem();
  int room = mem_header_of(target)->size;
  if (source == nullptr) {
    std::memset(reinterpret_cast<char*>(target) + sizeof(qn_sexp), 0, room - sizeof(qn_sexp));
    target->type = SEXP_NULL;
  } else {
    // An error link copies as the error it stands for.
    if (source->type == SEXP_ERROR && (source->flags & kSexpFlagErrorLink) != 0)
      source = as_error(const_cast<qn_sexp*>(source));
    int size = get_sexp_size(source->type);
    if (size > room) er_panic("over_write_sexp(1)");
    if (source != target) std::memmove(target, source, static_cast<std::size_t>(size));
  }
  unlock_mem();
}

void set_realize_hook(realize_hook hook) { g_realize = hook; }

int get_type_completing(qn_sexp* value) {
  if (g_realize != nullptr) value = g_realize(value);
  return raw_type(value);
}

int get_type_sexp(qn_sexp* value) { return get_type(value); }
