// The S-expression level: lists, quotes, brackets, strings, hash forms
// (raw blocks), comments and atoms. A "<" returns to the XML level, where
// it opens a tag.
#include "lang/reader/lex.h"

#include "lang/reader/read.h"

namespace {

// A one-character token.
int single(qz_file* ctx, int token) {
  token_head(ctx);
  return token;
}

int read_atom(qz_file* ctx, int mode, l_char first) {
  token_head(ctx);
  put_data(ctx, first);
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      bool ends = false;
      bool push_back = false;
      switch (c) {
        case ' ': case '\t': case 0:
          ends = true;
          break;
        case '\n': case '\r':
          // The break that ends an atom always counts.
          ++ctx->line;
          ends = true;
          break;
        case '"': case '\'': case ';': case '<':
          ends = push_back = true;
          break;
        case '(': case ')':
          ends = push_back = !plain_parens(ctx);
          break;
        case '=':
          ends = push_back = in_bracket(ctx);
          break;
        default:
          break;
      }
      if (push_back) put_1char(ctx, c, 0);
      if (ends) return get_token(ctx);
    }
    put_data(ctx, c);
  }
}

// The escape after a backslash (read plain): the character it stands for,
// or -1 when the backslash is kept with the character.
l_char escaped(l_char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '\\': return '\\';
    case '"': return '"';
    default: return -1;
  }
}

}  // namespace

int lex_string_body(qz_file* ctx, int mode, bool in_tag) {
  // What ends a string, escapes in it or ends its line.
  static constexpr lex_stop_set kStringStops("\"\\\n\r");
  for (;;) {
    take_plain_run(ctx, kStringStops);
    int literal = 0;
    l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (literal) {
      put_data(ctx, c);
      continue;
    }
    if (c == '"') return kTokDatum;
    if (c == 0) {
      lex_error(ctx, kErrFileEnd, "unsutisfied file end", kLexFileName, nullptr);
      return kTokNothing;
    }
    if (c == '\\') {
      c = lex_next(ctx, 0, &literal);
      if (c == kCharCancel) return lex_cancel(ctx);
      if (c == 0) {
        lex_error(ctx, kErrFileEnd, "unsutisfied file end", kLexFileName, nullptr);
        return kTokNothing;
      }
      const l_char e = escaped(c);
      if (e >= 0) {
        put_data(ctx, e);
      } else {
        if (c == '\n' || c == '\r') ++ctx->line;
        put_data(ctx, '\\');
        put_data(ctx, c);
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      ++ctx->line;
      if (!in_tag) {
        // A line may not end inside a string: the text so far is the
        // string, and the error follows it.
        lex_error(ctx, kErrUnterminated, "unterminated text", kLexFileName, nullptr);
        return kTokDatum;
      }
    }
    put_data(ctx, c);
  }
}

int lex_sexp(qz_file* ctx, int mode) {
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (literal) return read_atom(ctx, mode, c);
    switch (c) {
      case ' ': case '\t':
        continue;
      case '\n': case '\r':
        lex_count_line(ctx);
        continue;
      case 0:
        return single(ctx, kTokNothing);
      case '\'':
        return single(ctx, kTokQuote);
      case '(':
        if (plain_parens(ctx)) return read_atom(ctx, mode, c);
        return single(ctx, kTokOpen);
      case ')':
        if (plain_parens(ctx)) return read_atom(ctx, mode, c);
        return single(ctx, kTokClose);
      case '[':
        return single(ctx, kTokBracketOpen);
      case ']':
        return single(ctx, kTokBracketClose);
      case '=':
        if (in_bracket(ctx)) return single(ctx, kTokEqual);
        return read_atom(ctx, mode, c);
      case '"': {
        token_head(ctx);
        const int token = lex_string_body(ctx, mode, false);
        return token == kTokDatum ? token_text(ctx, 0) : token;
      }
      case '#':
        return lex_hash(ctx, mode);
      case ';':
        // A comment's text is read plain: an '&' in it must not start a
        // reference that runs on past the end of the line.
        for (;;) {
          const l_char k = lex_next(ctx, 0, &literal);
          if (k == kCharCancel) return lex_cancel(ctx);
          if (k == 0) return single(ctx, kTokNothing);
          if (k == '\n' || k == '\r') {
            ++ctx->line;
            break;
          }
        }
        continue;
      case '<':
        put_1char(ctx, c, 0);
        lex_enter_xml(ctx);
        return lex_xml_items(ctx, mode);
      default:
        return read_atom(ctx, mode, c);
    }
  }
}

int lex_hash(qz_file* ctx, int mode) {
  token_head(ctx);
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    // A hash form the input ends inside is an error atom.
    if (c == 0) return token_error(ctx);
    if (c == '#' && !literal) break;
    if (c == '\n' || c == '\r') lex_count_line(ctx);
    put_data(ctx, c);
  }
  return token_raw(ctx, get_raw_length(ctx->token, ctx->token_length));
}
