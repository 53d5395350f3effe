#include "tools/qn/read_mode.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

#include <fcntl.h>

#include <cstdio>
#include <vector>

namespace {

// The reader's errors that mean the input was not read whole: the stream
// failed, or a limit of the reader cut part of it off.
constexpr std::uint32_t kInputFailed = 0x80010101;

const char* unfinished_read(std::uint32_t code) {
  switch (code) {
    case kInputFailed: return "the input could not be read";
    case kErrTooDeep: return "lists nested too deeply were left out";
    case kErrTokenTooLong: return "a token too long was left out";
    default: return nullptr;
  }
}

// Reports every error datum (a read error, or one of the limits above) in a
// printed datum on standard error; true when there was one: the document
// was not read as written. The walk follows the lists with a stack of its own, as
// deep as the reader lets them be.
bool report_unfinished(const qn_sexp* datum, const char* name) {
  bool found = false;
  std::vector<const qn_sexp*> pending{datum};
  while (!pending.empty()) {
    const qn_sexp* v = pending.back();
    pending.pop_back();
    while (v != nullptr && v->type == SEXP_PAIR) {
      const qn_pair* p = static_cast<const qn_pair*>(v);
      if (p->car != nullptr) pending.push_back(p->car);
      v = p->cdr;
    }
    if (v == nullptr || v->type != SEXP_ERROR) continue;
    const qn_error* e = as_error(const_cast<qn_sexp*>(v));
    const char* what = unfinished_read(e->code);
    std::fprintf(stderr, "qn: %s:%d: %s (error 0x%08x)\n", name, e->error_line,
                 what != nullptr ? what : "the text could not be read", e->code);
    found = true;
  }
  return found;
}

std::uint32_t print_flags(const qn_options& o) {
  std::uint32_t flags = 0;
  if (o.form == qn_form::xml) flags = kPrintXml;
  if (o.form == qn_form::html) flags = kPrintHtml;
  if (o.indent) flags |= kPrintIndent;
  return flags;
}

}  // namespace

int run_read(const qn_options& options) {
  code_manager* cm = qn_encoding_cm(options.encoding);
  if (cm == nullptr) {
    std::fprintf(stderr, "qn: unknown encoding %s\n", options.encoding.c_str());
    return 2;
  }
  stream* input = s_stdin;
  if (!options.path.empty()) {
    input = s_open_file(options.path.c_str(), O_RDONLY, 0);
    if (input == nullptr) {
      std::fprintf(stderr, "qn: cannot open %s\n", options.path.c_str());
      return 1;
    }
  }
  s_set_cm(input, cm);
  s_set_cm(s_stdout, cm);
  const char* name = options.path.empty() ? "stdin" : options.path.c_str();
  const std::uint32_t flags = print_flags(options);

  // Only the rest of the data still to be read is held: each datum's
  // values live in a check point of their own and go once printed. The
  // heap's growth asks for the collections (lang/heap/gc_pressure.cpp).
  gc_push_literal(nullptr, nullptr, "qn --read");
  qn_sexp* rest = n_init_parse(input, name, nullptr);
  qz_file* ctx = rest->source;
  ctx->flags = options.reader_flags;
  if (input == s_stdin) ctx->flags |= kReadKeepStream;
  // The context is kept for its count of errors after the data no longer
  // reach it.
  gc_set(ctx, [](void* block) { gc_qz_file(static_cast<qz_file*>(block)); });
  int status = 0;
  // A datum is searched for error values only when the reader made one
  // since the datum two before it began: the reader reads ahead, so an
  // error made while one datum printed may stand in the next, and the
  // search walks all of a large document again, which costs a tenth of the
  // read.
  std::int64_t errors_two_before = ctx->errors_made;
  std::int64_t errors_one_before = ctx->errors_made;
  for (std::int64_t n = 0; options.count < 0 || n < options.count; ++n) {
    const std::int64_t errors_at_start = ctx->errors_made;
    gc_push_literal(rest, &gc_qz_sexp, "qn datum");
    if (get_type(rest) != SEXP_PAIR) {
      gc_pop(nullptr, nullptr);
      break;
    }
    if (print_sexp(s_stdout, as_pair(rest)->car, flags) != 0 || s_printf(s_stdout, "\n") < 0) {
      std::fprintf(stderr, "qn: cannot write the output\n");
      status = 1;
      gc_pop(nullptr, nullptr);
      break;
    }
    if (ctx->errors_made != errors_two_before && report_unfinished(as_pair(rest)->car, name)) status = 1;
    errors_two_before = errors_one_before;
    errors_one_before = errors_at_start;
    qn_sexp* next = as_pair(rest)->cdr;
    gc_pop(next, &gc_qz_sexp);
    rest = next;
  }
  gc_pop(nullptr, nullptr);
  s_flush(s_stdout);
  return status;
}
