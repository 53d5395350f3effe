// ErrHandler and err_handler.
#include "builtins/env/err_handler.h"

#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"

namespace {

qn_sexp* text_or(const l_char* text, const char* otherwise) {
  return text != nullptr ? get_string(text) : str_value(otherwise);
}

}  // namespace

// Both branches build seven items in the same order, with substitutes for absent texts, so
// programs can rely on the positions. An error value brings its own position, and context and line
// are then ignored.
qn_sexp* err_handler(qn_sexp* value, qz_file* context, std::int32_t line) {
  GcScope scope("err_handler");
  qn_sexp* head = get_symbol(LIT("Error"));
  if (raw_type(value) == SEXP_ERROR) {
    qn_error* e = as_error(value);
    return scope.keep(List(head, get_integer(e->error_line, nullptr), text_or(e->site, ""), text_or(e->file, ""),
                           text_or(e->function_name, ""),
                           get_integer(static_cast<std::int32_t>(e->code), nullptr), e->detail, kListEnd));
  }
  qn_sexp* site = context != nullptr ? text_or(context->site, "unknown") : str_value("unknown");
  qn_sexp* file = context != nullptr ? text_or(context->file_name, "undefined") : str_value("undefined");
  return scope.keep(List(head, get_integer(line, nullptr), site, file, str_value("ErrHandler"),
                         get_integer(0, nullptr), value, kListEnd));
}

// (ErrHandler form): never an error value itself, so a loop exit inside
// it is caught too.
QN_NATIVE(qn_ErrHandler) {
  qn_sexp* value = eval_kept(env, item(form, 1));
  return err_handler(value, form->source, form->line);
}

// Registered to receive its argument unevaluated, so the evaluation happens inside qn_ErrHandler,
// where an error result can be turned into a list.
void init_ErrHandler(qnisp_env* env) { register_native(env, "ErrHandler", &qn_ErrHandler, 0, nullptr, 2, 2); }
