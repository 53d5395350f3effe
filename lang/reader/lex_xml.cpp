// The XML level between tags: words of text (strings or numbers), the runs
// of blanks after them, control characters, and the ways into the
// S-expression level ("(" and "^") and into a tag ("<").
#include "lang/reader/lex.h"
#include "lang/reader/parse_internal.h"

#include "host/stream.h"

namespace {

bool is_blank(l_char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What ends a word of text, or may ("(" unless it is plain).
constexpr lex_stop_set kWordStops(" \t\n\r<^(");
// What ends a number, or may.
constexpr lex_stop_set kNumberStops(" \t\n\r\\<^(");

int read_word(qz_file* ctx, int mode, l_char first) {
  token_head(ctx);
  put_data(ctx, first);
  for (;;) {
    take_plain_run(ctx, kWordStops);
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      if (is_blank(c)) {
        put_1char(ctx, c, 0);
        ctx->state = kLexXmlAfterWord;
        break;
      }
      if (c == 0) break;
      if (c == '<' || c == '^' || (c == '(' && !plain_parens(ctx))) {
        put_1char(ctx, c, 0);
        ctx->state = kLexXmlItems;
        break;
      }
    }
    put_data(ctx, c);
  }
  return get_x_text(ctx);
}

// A word that starts with a digit; no blank datum follows it.
int read_number(qz_file* ctx, int mode, l_char first) {
  token_head(ctx);
  put_data(ctx, first);
  ctx->state = kLexXmlItems;
  for (;;) {
    take_plain_run(ctx, kNumberStops);
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      if (c == ' ' || c == '\t' || c == 0 || c == '\\') break;
      if (c == '\n' || c == '\r') {
        lex_count_line(ctx);
        break;
      }
      if (c == '<' || c == '^' || (c == '(' && !plain_parens(ctx))) {
        put_1char(ctx, c, 0);
        break;
      }
    }
    put_data(ctx, c);
  }
  return get_x_number(ctx);
}

}  // namespace

void lex_enter_xml(qz_file* ctx) {
  ctx->flags &= ~kReadSexp;
  ctx->state = kLexXmlItems;
}

int lex_cancel(qz_file* ctx) {
  ctx->flags &= ~(kReadSexp | kReadBracket);
  ctx->state = kLexXmlItems;
  lex_count_line(ctx);
  token_head(ctx);
  return kTokCancel;
}

void lex_control(qz_file* ctx, l_char c) {
  // A hook may switch to another task.
  parse_lock_pause pause;
  switch (c) {
    case kCharFormFeed:
      // Only the numbering of the lines read restarts. The stream's own
      // count is of the lines written on it, which on a connection are
      // this side's requests numbered by the peer's reader: restarting it
      // for the peer's page feed would give every later request a number
      // its reply no longer matches.
      ctx->line = 0;
      if (ctx->hooks[1] != nullptr) ctx->hooks[1](ctx);
      break;
    case kCharHook1:
      if (ctx->hooks[0] != nullptr) ctx->hooks[0](ctx);
      break;
    case kCharHook3:
      if (ctx->hooks[2] != nullptr) ctx->hooks[2](ctx);
      break;
    default:
      break;
  }
}

int lex_xml_items(qz_file* ctx, int mode) {
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (literal) return read_word(ctx, mode, c);
    switch (c) {
      case '<':
        return lex_tag(ctx, mode);
      case '(':
        if (plain_parens(ctx)) return read_word(ctx, mode, c);
        put_1char(ctx, c, 0);
        ctx->flags |= kReadSexp;
        return lex_sexp(ctx, mode);
      case '^':
        ctx->flags |= kReadSexp;
        return lex_sexp(ctx, mode);
      case ' ': case '\t':
        continue;
      case '\n': case '\r':
        lex_count_line(ctx);
        continue;
      case kCharFormFeed: case kCharHook1: case kCharHook3:
        lex_control(ctx, c);
        continue;
      case 0:
        token_head(ctx);
        return kTokNothing;
      default:
        if (c >= '0' && c <= '9' && !plain_parens(ctx)) return read_number(ctx, mode, c);
        return read_word(ctx, mode, c);
    }
  }
}

int lex_xml_after_word(qz_file* ctx, int mode) {
  token_head(ctx);
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      if (c == ' ' || c == '\t') {
        if ((ctx->flags & kReadDropBlanks) == 0) put_data(ctx, c);
        continue;
      }
      if (c == '\n' || c == '\r') {
        lex_count_line(ctx);
        if ((ctx->flags & kReadDropBreaks) == 0) put_data(ctx, c);
        continue;
      }
      if (c == 0) {
        ctx->state = kLexXmlItems;
        return ctx->token_length > 0 ? token_text(ctx, kSexpFlagText) : kTokNothing;
      }
      if (c == '<' || c == '^' || (c == '(' && !plain_parens(ctx))) {
        // Blanks before a tag or a list are dropped.
        put_1char(ctx, c, 0);
        ctx->state = kLexXmlItems;
        return lex_xml_items(ctx, mode);
      }
    }
    put_1char(ctx, c, literal);
    ctx->state = kLexXmlItems;
    if (ctx->token_length > 0) return token_text(ctx, kSexpFlagText);
    return lex_xml_items(ctx, mode);
  }
}
