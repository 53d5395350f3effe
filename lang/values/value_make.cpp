// Constructors of the value types and the copies of the texts they hold.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"

#include <cstring>
#include <cwchar>

namespace {

// Builds heap values by allocating a block for the type and then filling in its fields. Where a
// value needs a second block, such as a text or raw bytes, the heap lock is held over both
// allocations so that a collection cannot run between them; single-block values skip the lock.
// Texts are copied, so the caller keeps its own buffer, and the n_ variants first convert narrow
// text. Strings too long or too large to allocate become error values.
const l_char kEmptyText[1] = {0};

// The block size follows from `type`, not from T, so the two must name the same value type or the
// field writes run past the block.
template <typename T>
T* make(int type) {
  return static_cast<T*>(alloc_sexp(type));
}

}  // namespace

// Counts through wcslen, which is right as long as l_char has the size of wchar_t.
std::int64_t l_strlen64(const l_char* text) {
  return static_cast<std::int64_t>(std::wcslen(reinterpret_cast<const wchar_t*>(text)));
}

l_char* heap_copy_lstr(const l_char* text) {
  if (text == nullptr) return nullptr;
  // Counts the terminator too: "abc" gives n = 4, and memcpy then brings the closing zero along.
  const std::int64_t n = l_strlen64(text) + 1;
  auto* copy = static_cast<l_char*>(mmalloc(n * static_cast<std::int64_t>(sizeof(l_char)), &gc_text));
  std::memcpy(copy, text, static_cast<std::size_t>(n) * sizeof(l_char));
  return copy;
}

// nullptr has two meanings here, no text given or no room for it, so a caller that must tell them
// apart replaces a null text first, as get_string does.
l_char* heap_copy_lstr_or_null(const l_char* text) {
  if (text == nullptr) return nullptr;
  const std::int64_t n = l_strlen64(text) + 1;
  // The limit applies to the characters without the terminator, hence n - 1.
  if (n - 1 > kMaxTextLength) return nullptr;
  auto* copy = static_cast<l_char*>(mmalloc_or_null(n * static_cast<std::int64_t>(sizeof(l_char)), &gc_text));
  if (copy != nullptr) std::memcpy(copy, text, static_cast<std::size_t>(n) * sizeof(l_char));
  return copy;
}

qn_sexp* too_large_error(const qn_sexp* where, const char* function_name, const char* what, std::int64_t bytes) {
  return error_at(where, kErrTooLarge, function_name,
                  List(n_get_string("value too large"), n_get_string(what), get_integer(bytes, nullptr), kListEnd));
}

l_char* heap_copy_nstr(const char* text) {
  if (text == nullptr) return nullptr;
  return heap_copy_lstr(_l_string_1(std_cm, text));
}

qn_sexp* get_integer(std::int64_t value, const l_char* unit) {
  if (unit == nullptr) {
    // One block: nothing to make atomic with the heap lock.
    auto* v = make<qn_integer>(SEXP_INTEGER);
    v->value = value;
    return v;
  }
  lock_mem();
  auto* v = make<qn_integer>(SEXP_INTEGER);
  // A null unit stays null in the copy, which is how a value without a unit is stored.
  v->unit = heap_copy_lstr(unit);
  v->value = value;
  unlock_mem();
  return v;
}

qn_sexp* n_get_integer(std::int32_t value, const char* unit) {
  return get_integer(value, unit != nullptr ? _l_string_1(std_cm, unit) : nullptr);
}

qn_sexp* get_floating(double value, const l_char* unit) {
  lock_mem();
  auto* v = make<qn_floating>(SEXP_FLOATING);
  v->unit = heap_copy_lstr(unit);
  v->value = value;
  unlock_mem();
  return v;
}

qn_sexp* get_string(const l_char* text) {
  lock_mem();
  auto* v = make<qn_string>(SEXP_STRING);
  v->text = heap_copy_lstr_or_null(text != nullptr ? text : kEmptyText);
  unlock_mem();
  if (v->text == nullptr) {  // the unfinished string is dropped at the next sweep
    return too_large_error(nullptr, "string", "text", (l_strlen64(text) + 1) * static_cast<std::int64_t>(sizeof(l_char)));
  }
  return v;
}

// Either part may be null and then counts as empty. Lengths 3 and 2 need 6 characters: the second
// part starts at index 3 and the terminator goes to index 5.
qn_sexp* get_string_joined(const l_char* first, const l_char* second) {
  const std::int64_t a = first != nullptr ? l_strlen64(first) : 0;
  const std::int64_t b = second != nullptr ? l_strlen64(second) : 0;
  const std::int64_t bytes = (a + b + 1) * static_cast<std::int64_t>(sizeof(l_char));
  // Checked before the lock and the allocation, so an oversized join costs nothing but the error
  // value.
  if (a + b > kMaxTextLength) return too_large_error(nullptr, "string", "text", bytes);
  lock_mem();
  auto* v = make<qn_string>(SEXP_STRING);
  auto* text = static_cast<l_char*>(mmalloc_or_null(bytes, &gc_text));
  if (text != nullptr) {
    if (a > 0) std::memcpy(text, first, static_cast<std::size_t>(a) * sizeof(l_char));
    if (b > 0) std::memcpy(text + a, second, static_cast<std::size_t>(b) * sizeof(l_char));
    text[a + b] = 0;
    v->text = text;
  }
  unlock_mem();
  if (text == nullptr) return too_large_error(nullptr, "string", "text", bytes);
  return v;
}

qn_sexp* n_get_string(const char* text) {
  return get_string(text != nullptr ? _l_string_1(std_cm, text) : nullptr);
}

qn_sexp* get_symbol(const l_char* name) {
  lock_mem();
  auto* v = make<qn_symbol>(SEXP_SYMBOL);
  v->name = heap_copy_lstr(name != nullptr ? name : kEmptyText);
  unlock_mem();
  return v;
}

qn_sexp* n_get_symbol(const char* name) {
  return get_symbol(name != nullptr ? _l_string_1(std_cm, name) : nullptr);
}

qn_sexp* get_func_prim_sp(qn_native_func native, int eval_args, qnisp_env* bound, std::intptr_t user_data,
                          int min_length, int max_length) {
  auto* v = make<qn_function>(SEXP_FUNCTION);
  v->kind = kFuncPrimitive;
  v->eval_args = static_cast<std::uint8_t>(eval_args);
  v->min_length = static_cast<std::int8_t>(min_length);
  v->max_length = static_cast<std::int8_t>(max_length);  // 255 reads as -1
  v->bound = bound;
  v->user_data = user_data;
  v->native = native;
  return v;
}

qn_sexp* get_func_prim(qn_native_func native, int eval_args, qnisp_env* bound, int min_length,
                       int max_length) {
  return get_func_prim_sp(native, eval_args, bound, 0, min_length, max_length);
}

qn_sexp* get_ptr(void* target, gc_mark_func mark) {
  auto* v = make<qn_pointer>(SEXP_POINTER);
  v->target = target;
  v->mark = mark;
  return v;
}

// The bytes are copied. With null `bytes` the block keeps the given length but nothing is copied
// into it; a negative length counts as 0.
qn_sexp* get_raw(const void* bytes, std::int32_t length) {
  if (length < 0) length = 0;
  lock_mem();
  auto* data = static_cast<unsigned char*>(mmalloc(length, &gc_text));
  if (bytes != nullptr && length > 0) std::memcpy(data, bytes, static_cast<std::size_t>(length));
  qn_sexp* v = get_raw_set_data(data, length);
  unlock_mem();
  return v;
}

// Takes over `block` without copying it, so the caller must not free or reuse it while the value
// lives.
qn_sexp* get_raw_set_data(void* block, std::int32_t length) {
  auto* v = make<qn_raw>(SEXP_RAW);
  v->length = length;
  v->data = static_cast<unsigned char*>(block);
  return v;
}

qn_sexp* get_env(qnisp_env* env) {
  // The value may outlive the call whose frame it names.
  env_note_escape(env);
  auto* v = make<qn_env_value>(SEXP_ENV);
  v->env = env;
  return v;
}

// Copies just the position, and does nothing when either side is null, so cons can pass an empty
// rest.
void inherit(qn_sexp* destination, const qn_sexp* source) {
  if (destination == nullptr || source == nullptr) return;
  destination->source = source->source;
  destination->line = source->line;
}

qn_sexp* cons(qn_sexp* head, qn_sexp* rest) {
  auto* v = make<qn_pair>(SEXP_PAIR);
  v->car = head;
  v->cdr = rest;
  if (head != nullptr && head->source != nullptr)
    inherit(v, head);
  else
    inherit(v, rest);
  return v;
}

// Unlike cons, takes the position from the rest even when the head has one of its own.
qn_sexp* cons_inh_2(qn_sexp* head, qn_sexp* rest) {
  auto* v = make<qn_pair>(SEXP_PAIR);
  v->car = head;
  v->cdr = rest;
  inherit(v, rest);
  return v;
}
