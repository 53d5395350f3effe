// Error values: a code 0x800GCCNN, the failing function's name, a detail,
// and the position (site, file, line) of the offending form.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"

namespace {

const l_char kEmptyText[1] = {0};
reader_context_texts g_texts{nullptr, nullptr};

}  // namespace

void set_reader_context_texts(const reader_context_texts& texts) { g_texts = texts; }

qn_sexp* get_error(qz_file* source, std::int32_t line, std::uint32_t code, const l_char* function_name,
                   qn_sexp* detail) {
  lock_mem();
  auto* v = static_cast<qn_error*>(alloc_sexp(SEXP_ERROR));
  const l_char* site = nullptr;
  const l_char* file = nullptr;
  if (source != nullptr) {
    if (g_texts.site != nullptr) site = g_texts.site(source);
    if (g_texts.file_name != nullptr) file = g_texts.file_name(source);
  }
  // The context's site text is shared with it; it is a collected text.
  v->site = site != nullptr ? const_cast<l_char*>(site) : heap_copy_lstr(kEmptyText);
  v->file = heap_copy_lstr(file != nullptr ? file : kEmptyText);
  v->error_line = line;
  v->function_name = heap_copy_lstr(function_name != nullptr ? function_name : kEmptyText);
  v->code = code;
  v->detail = detail;
  unlock_mem();
  return v;
}

qn_sexp* error_at(const qn_sexp* where, std::uint32_t code, const char* function_name, qn_sexp* detail) {
  qz_file* source = where != nullptr ? where->source : nullptr;
  std::int32_t line = where != nullptr ? where->line : 0;
  return get_error(source, line, code, function_name != nullptr ? _l_string_1(std_cm, function_name) : nullptr,
                   detail);
}

qn_sexp* error_msg_at(const qn_sexp* where, std::uint32_t code, const char* function_name, const char* message) {
  GcScope scope("error_msg_at");
  qn_sexp* detail = list(n_get_string(message), nullptr);
  return scope.keep(error_at(where, code, function_name, detail));
}
