// Lexer errors: error values with the function name "lex" at the token's
// first line, queued on the context's pending list for the parser to place
// in the data.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "runtime/charcode/code_manager.h"

#include <cstdarg>

const char kLexFileName[] = "(file name)";
const char kLexTokenText[] = "(token text)";

namespace {

qn_sexp* detail_item(qz_file* ctx, const char* text) {
  if (text == kLexFileName) return get_string(ctx->file_name);
  if (text == kLexTokenText) return get_string(token_terminated(ctx));
  return n_get_string(text);
}

}  // namespace

void lex_error(qz_file* ctx, std::uint32_t code, const char* message, ...) {
  const char* texts[8];
  int count = 0;
  texts[count++] = message;
  va_list arguments;
  va_start(arguments, message);
  while (count < 8) {
    const char* text = va_arg(arguments, const char*);
    if (text == nullptr) break;
    texts[count++] = text;
  }
  va_end(arguments);

  // Under the heap lock no collection can run between the allocations.
  lock_mem();
  qn_sexp* detail = nullptr;
  for (int i = count - 1; i >= 0; --i) detail = cons(detail_item(ctx, texts[i]), detail);
  qn_sexp* error = get_error(ctx, ctx->token_line, code, _l_string_2(std_cm, "lex"), detail);
  error->source = ctx;
  error->line = ctx->token_line;
  ctx->pending = cons(error, ctx->pending);
  ++ctx->errors_made;
  unlock_mem();
}

void lex_count_line(qz_file* ctx) {
  if ((ctx->flags & kReadNoLines) == 0) ++ctx->line;
}
