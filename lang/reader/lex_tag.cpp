// Tags: the tag text after "<", the items inside a tag (attribute names,
// quoted texts, "=", ">" and the two-character tag ends) and comments.
// Attribute names and quoted texts leave their text in the token buffer;
// the tag layer copies it into the tag symbol's attributes.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/read.h"

namespace {

// Works in place on the half-open range from..to and changes just the ASCII letters a to z; other
// characters, accented letters included, stay as they are.
void upper_case(l_char* text, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = text[i] - 'a' + 'A';
  }
}

// The length is tested before the token is read, so a token shorter than the prefix gives false
// and nothing past its last character is looked at.
bool starts_with(const qz_file* ctx, const char* prefix) {
  int i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= ctx->token_length || ctx->token[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

bool equals(const qz_file* ctx, const char* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n == ctx->token_length && starts_with(ctx, text);
}

bool ends_with(const qz_file* ctx, const char* suffix) {
  int n = 0;
  while (suffix[n] != 0) ++n;
  if (ctx->token_length < n) return false;
  for (int i = 0; i < n; ++i) {
    if (ctx->token[ctx->token_length - n + i] != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

// The order of the tests decides. "<!--" must come before "<!", which matches it too, and "</"
// before the "/>" test, so that "</a/>" is an end tag and not an empty one. The two bracket forms
// must match the whole token: "<[x" is an ordinary open tag.
int classify(const qz_file* ctx) {
  if (starts_with(ctx, "<?")) return kTokTagPi;
  if (equals(ctx, "<[CDATA[")) return kTokTagCdata;
  if (starts_with(ctx, "<!--")) return kTokTagComment;
  if (starts_with(ctx, "<!")) return kTokTagDecl;
  if (equals(ctx, "<[")) return kTokTagBracket;
  if (starts_with(ctx, "</")) return kTokTagEnd;
  if (ends_with(ctx, "/>")) return kTokTagEmpty;
  return kTokTagOpen;
}

// The tag symbol for the token buffer's text from..to.
void make_tag_symbol(qz_file* ctx, int from, int to) {
  // The buffer is changed before shared_name reads it, so in HTML "br" and "BR" give symbols with
  // the same name.
  if (html(ctx)) upper_case(ctx->token, from, to);
  lock_mem();
  auto* symbol = as_symbol(lex_value(ctx, SEXP_SYMBOL));
  symbol->flags = kSexpFlagText;
  symbol->name = shared_name(ctx, ctx->token + from, to - from);
  unlock_mem();
}

int end_of_input_in_tag(qz_file* ctx) {
  lex_error(ctx, kErrFileEnd, "unsutisfied file end", kLexFileName, nullptr);
  ctx->state = kLexXmlItems;
  return kTokNothing;
}

// What ends an attribute name, or may ("(" and ")" unless they are plain).
constexpr lex_stop_set kAttributeNameStops(" \t\n\r=>()");
// What ends a tag's name or starts its comment ("<!--" is checked dash by
// dash).
constexpr lex_stop_set kTagNameStops(" \t\n\r>-");

// The first character is stored untested, which guarantees progress: in a(b, with parentheses not
// plain, "(" ends the name a, is put back, and then starts the name (b. Because the ending
// character is put back, lex_tag_inside sees "=" and ">" as tokens of their own and counts a line
// break once.
int read_attribute_name(qz_file* ctx, int mode, l_char first) {
  token_head(ctx);
  put_data(ctx, first);
  for (;;) {
    take_plain_run(ctx, kAttributeNameStops);
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      if (c == 0) return end_of_input_in_tag(ctx);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '=' || c == '>' ||
          ((c == '(' || c == ')') && !plain_parens(ctx))) {
        put_1char(ctx, c, 0);
        break;
      }
    }
    put_data(ctx, c);
  }
  if (html(ctx)) upper_case(ctx->token, 0, ctx->token_length);
  return kTokAttrName;
}

// The ">" must follow at once and be unescaped. On any other character both stay in the buffer for
// the message, and the state is left unchanged, so the tag is not closed.
int read_tag_end(qz_file* ctx, int mode, l_char first) {
  token_head(ctx);
  put_data(ctx, first);
  int literal = 0;
  const l_char c = lex_next(ctx, mode, &literal);
  if (c == kCharCancel) return lex_cancel(ctx);
  if (c == 0) return end_of_input_in_tag(ctx);
  put_data(ctx, c);
  if (c != '>' || literal) {
    lex_error(ctx, kErrToken, "token error 3", kLexTokenText, nullptr);
    return kTokNothing;
  }
  ctx->state = kLexXmlItems;
  switch (first) {
    case '/': return kTokEndEmpty;
    case '!': return kTokEndDecl;
    case '?': return kTokEndPi;
    default: return kTokEndBracket;
  }
}

}  // namespace

// The caller has consumed the "<"; it is stored again because classify matches on it. A blank ends
// the name and leaves the rest to lex_tag_inside, while ">" ends the whole tag here.
int lex_tag(qz_file* ctx, int mode) {
  token_head(ctx);
  put_data(ctx, '<');
  bool closed = false;
  for (;;) {
    take_plain_run(ctx, kTagNameStops);
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '\n' || c == '\r') lex_count_line(ctx);
        ctx->state = kLexTagInside;
        break;
      }
      if (c == '>') {
        put_data(ctx, c);
        closed = true;
        ctx->state = kLexXmlItems;
        break;
      }
      if (c == 0) return end_of_input_in_tag(ctx);
    }
    put_data(ctx, c);
    // Tested after each stored character, so a comment opens without a blank after it: in "<!--x"
    // the x is still unread for lex_comment. The symbol's name is "!--".
    if (ctx->token_length == 4 && equals(ctx, "<!--")) {
      make_tag_symbol(ctx, 1, 4);
      ctx->state = kLexXmlItems;
      return kTokTagComment;
    }
  }
  const int kind = classify(ctx);
  const int from = kind == kTokTagEnd ? 2 : 1;
  int to = ctx->token_length;
  if (closed) {
    // A range test: it depends on the numeric order of the kTokTag constants, so renumbering them
    // changes which kinds may not end in a direct ">".
    if (kind >= kTokTagCdata && kind <= kTokTagBracket) {
      lex_error(ctx, kErrToken, "token error 5", kLexFileName, kLexTokenText, nullptr);
      return kTokNothing;
    }
    --to;
    // For "<br/>", to goes from 5 to 4 to 3, leaving "br". The bound protects "</>": there to
    // equals from, and taking the slash as well would make the name's length -1.
    if (to > from && ctx->token[to - 1] == '/') --to;
  }
  if (kind == kTokTagEnd) {
    // An end tag is only compared by its name, which stays in the token
    // buffer; no value is made for it.
    if (html(ctx)) upper_case(ctx->token, from, to);
    // The ranges may overlap; copying upwards is right because each target lies below its source.
    for (int i = from; i < to; ++i) ctx->token[i - from] = ctx->token[i];
    ctx->token_length = to - from;
    return kind;
  }
  make_tag_symbol(ctx, from, to);
  // Says that the tag is still open, not that attributes exist: "<p >" gives this kind too.
  if (kind == kTokTagOpen && !closed) return kTokTagOpenAttrs;
  return kind;
}

int lex_tag_inside(qz_file* ctx, int mode) {
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, mode, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (!literal) {
      switch (c) {
        case ' ': case '\t':
          continue;
        case '\n': case '\r':
          lex_count_line(ctx);
          continue;
        case '"': {
          token_head(ctx);
          const int token = lex_string_body(ctx, mode, true);
          // lex_string_body reports the end of input but leaves the state alone, so the tag is
          // left here. A cancel has already reset the state in lex_cancel.
          if (token == kTokNothing) ctx->state = kLexXmlItems;
          return token == kTokDatum ? kTokQuotedText : token;
        }
        case '=':
          token_head(ctx);
          return kTokEqual;
        case '>':
          token_head(ctx);
          ctx->state = kLexXmlItems;
          return kTokTagClose;
        case '/': case '!': case '?': case ']':
          // These characters end the tag wherever an item may start, so an unquoted value such as
          // href=/a is a token error.
          return read_tag_end(ctx, mode, c);
        case 0:
          return end_of_input_in_tag(ctx);
        default:
          break;
      }
    }
    return read_attribute_name(ctx, mode, c);
  }
}

// Discards the text up to two or more dashes and a ">". The count starts at 0, so the dashes of
// the opening "<!--" do not help to close it.
int lex_comment(qz_file* ctx) {
  int dashes = 0;
  for (;;) {
    int literal = 0;
    const l_char c = lex_next(ctx, 0, &literal);
    if (c == kCharCancel) return lex_cancel(ctx);
    if (c == 0) return kTokNothing;
    if (c == '-') {
      ++dashes;
      continue;
    }
    if (c == '\n' || c == '\r') {
      lex_count_line(ctx);
      // A line break between the dashes and the ">" keeps the count, so the comment still ends; a
      // blank there resets it.
      if (dashes >= 2) continue;
    } else if (c == '>' && dashes >= 2) {
      ctx->state = kLexXmlItems;
      return kTokEndComment;
    }
    dashes = 0;
  }
}
