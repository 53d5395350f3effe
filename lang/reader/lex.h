// The lexer of QN text, both levels: the character layer (bytes, decoding,
// entities and character references, code-set switches), the S-expression
// level, the XML level and the tag layer that assembles a tag with its
// attributes into one token.
//
// Values that a token carries are built by the lexer and left in the
// context's current value; errors are queued on the context's pending list
// and delivered by the parser as data where they occurred.
#pragma once

#include "lang/reader/read_context.h"

#include <cstdint>

// Token codes.
enum : int {
  kTokNothing = 0,      // end of input, or nothing when errors were queued
  kTokClosed = -1,      // end of input on a closed context
  kTokCancel = 3,
  kTokQuote = 39,
  kTokOpen = 40,
  kTokClose = 41,
  kTokEqual = 61,
  kTokTagClose = 62,    // ">" ending the attributes of a tag
  kTokBracketOpen = 91,
  kTokBracketClose = 93,
  kTokQuotedText = 256,  // quoted text inside a tag (text in the token buffer)
  kTokAttrName = 512,    // attribute name inside a tag (text in the token buffer)
  kTokEndCdata = 770,    // "]]>"
  kTokEndPi = 771,       // "?>"
  kTokEndDecl = 772,     // "!>"
  kTokEndBracket = 773,  // "]>"
  kTokEndEmpty = 775,    // "/>"
  kTokEndComment = 776,  // "-->"
  kTokTagOpen = 1024,
  kTokTagOpenAttrs = 1025,  // internal to the tag layer
  kTokTagCdata = 1026,
  kTokTagPi = 1027,
  kTokTagDecl = 1028,
  kTokTagBracket = 1029,
  kTokTagEnd = 1030,     // the name is in the token buffer (no value)
  kTokTagEmpty = 1031,
  kTokTagComment = 1032,  // internal to the tag layer
  kTokDatum = 1280,
  kTokErrorAtom = 1536,
};

// Character codes the lexer treats specially.
constexpr l_char kCharCancel = 3;
constexpr l_char kCharHook1 = 11;
constexpr l_char kCharFormFeed = 12;
constexpr l_char kCharHook3 = 14;

// The next token for the parser (the tag layer over the state machine).
int qz_lex(qz_file* ctx);
// The tag layer.
int __qz_lex(qz_file* ctx);
// The state machine; entity mode 1 expands entities, 0 reads plain.
int _qz_lex(qz_file* ctx, int entity_mode);

// Reading modes of a context, as the lexers ask them.
inline bool plain_parens(const qz_file* ctx) { return (ctx->flags & kReadPlainParens) != 0; }
inline bool in_bracket(const qz_file* ctx) { return (ctx->flags & kReadBracket) != 0; }
inline bool html(const qz_file* ctx) { return (ctx->flags & kReadHtml) != 0; }

// ---- Character layer (lex_char.cpp, lex_entity.cpp) ----

// One decoded character from the input; 0 at the end of input. The
// pushed-back character comes first, with its literal flag.
l_char get_1char(qz_file* ctx, int* literal);
// One decoded character from the input, without the push-back; 0 at the
// end of input.
l_char decode_1char(qz_file* ctx);
// Closes the decoder and opens one of another code manager.
void set_reader_cm(qz_file* ctx, code_manager* cm);
// Pushes one character back (one deep).
void put_1char(qz_file* ctx, l_char c, int literal);
// Up to n undecoded bytes from the buffer and the stream; the count read.
std::int64_t get_nchar(qz_file* ctx, unsigned char* buffer, std::int64_t n);
// Skips up to n undecoded bytes; the count skipped.
std::int64_t skip_nchar(qz_file* ctx, std::int64_t n);
// The next character after entity processing (mode 1) or plain (mode 0);
// literal is 1 for a character made by a character reference.
l_char qz_lex_entity(int* literal, qz_file* ctx, int mode);
// qz_lex_entity, with the checks every character gets before the state
// machine: code-set switches are applied and dropped. Cancel is returned.
l_char lex_next_slow(qz_file* ctx, int mode, int* literal);
// The same, taking a plain ASCII byte straight from the buffer when nothing
// else can stand before it: no character pushed back, no entity being
// expanded, a decoder that reads such bytes as themselves between
// characters. "&" and NUL always take the full way.
inline l_char lex_next(qz_file* ctx, int mode, int* literal) {
  if (!ctx->has_pushed && ctx->entity_stack == nullptr && ctx->position < ctx->fill && ctx->decoder_clean &&
      ctx->ascii_transparent) {
    const unsigned char b = ctx->buffer[ctx->position];
    if (b < 0x80 && b != '&' && b != 0) {
      ++ctx->position;
      *literal = 0;
      return b;
    }
  }
  return lex_next_slow(ctx, mode, literal);
}

// A set of bytes below 0x80 that end a run of plain characters (see
// take_plain_run), built at compile time from its characters.
class lex_stop_set {
 public:
  constexpr explicit lex_stop_set(const char* bytes) : bits_{0, 0} {
    for (; *bytes != 0; ++bytes) add(static_cast<unsigned char>(*bytes));
    add(kCharCancel);
  }
  constexpr bool has(unsigned char b) const { return ((bits_[b >> 6] >> (b & 63)) & 1) != 0; }

 private:
  constexpr void add(unsigned char b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }
  std::uint64_t bits_[2];
};

// Moves the plain ASCII bytes that stand next in the input buffer into the
// token buffer, up to the first one in the stop set (or "&", NUL, a byte of
// 0x80 and above, the end of the buffer or of the token buffer's room):
// what as many lex_next and put_data calls would do, when nothing else can
// stand before those bytes (the conditions of lex_next's fast path). The
// caller's own loop then takes the character that ended the run. The
// cancel character is always in the stop set.
inline void take_plain_run(qz_file* ctx, const lex_stop_set& stop) {
  if (ctx->has_pushed || ctx->entity_stack != nullptr || !ctx->decoder_clean || !ctx->ascii_transparent) return;
  const unsigned char* from = ctx->buffer + ctx->position;
  const unsigned char* end = ctx->buffer + ctx->fill;
  // One place is kept for the terminator, as put_data keeps it.
  const std::int32_t room = ctx->token_capacity - 1 - ctx->token_length;
  if (room <= 0) return;
  if (end - from > room) end = from + room;
  l_char* out = ctx->token + ctx->token_length;
  const unsigned char* p = from;
  for (; p < end; ++p) {
    const unsigned char b = *p;
    if (b >= 0x80 || b == '&' || b == 0 || stop.has(b)) break;
    *out++ = b;
  }
  const auto n = static_cast<std::int32_t>(p - from);
  ctx->position = static_cast<std::int16_t>(ctx->position + n);
  ctx->token_length += n;
}

// Adds an entity (copies of both texts) in front of the context's list.
void new_entity(qz_file* ctx, const l_char* name, const l_char* value);
qz_entity* search_entity(qz_file* ctx, const l_char* name);
void push_ent_stack(qz_file* ctx, qz_entity* entity, int mode);
void pop_ent_stack(qz_file* ctx);

// ---- Token buffer (lex_buffer.cpp) ----

void grow_token(qz_file* ctx);
inline void put_data(qz_file* ctx, l_char c) {
  // One place is kept for the terminator.
  if (ctx->token_length + 1 >= ctx->token_capacity) grow_token(ctx);
  ctx->token[ctx->token_length++] = c;
}
void reset_yytext(qz_file* ctx);
// Starts a token: empties the buffer, clears the current value and sets
// the token line to the current line.
void token_head(qz_file* ctx);
// The token buffer's text, zero-terminated in place (valid until the next
// character is added).
const l_char* token_terminated(qz_file* ctx);
// A collected copy of the token buffer's text (exactly its length).
l_char* token_copy(qz_file* ctx);
// A collected text of the name in text[0..length): one of the names read
// lately when it equals one, else a new copy kept among them.
l_char* shared_name(qz_file* ctx, const l_char* text, int length);
// A collected copy of part of the token buffer.
l_char* token_copy_range(qz_file* ctx, int from, int to);

// ---- Atoms (lex_atom.cpp) ----

int get_token(qz_file* ctx);
int token_text(qz_file* ctx, std::uint16_t flags);
int token_symbol(qz_file* ctx);
int token_number(qz_file* ctx);
int token_oct_hex(qz_file* ctx);
int token_error(qz_file* ctx);
// Reads the block's bytes; a block longer than the limit, or one the
// input ends inside, is an error.
int token_raw(qz_file* ctx, std::int64_t length);
// The length of a hash form's text as "%x" reads it; -1 when negative.
std::int64_t get_raw_length(const l_char* text, int length);

// A digit first, or a sign and a digit.
bool is_number_start(const l_char* text, int length);
// A value of the type with the context as source and the token line as
// line, made the context's current value.
qn_sexp* lex_value(qz_file* ctx, int type);

// ---- Errors (lex_error.cpp) ----

// Queues a lexer error with the function name "lex" at the token line; the
// detail is a list of the given texts (byte texts; null ends the list).
void lex_error(qz_file* ctx, std::uint32_t code, const char* message, ...);
// Byte texts, l-text markers: pass kLexFileName for the context's file
// name and kLexTokenText for the token buffer's text.
extern const char kLexFileName[];
extern const char kLexTokenText[];

// Line counting: one line unless the context counts only atom ends.
void lex_count_line(qz_file* ctx);

// ---- Levels (lex_sexp.cpp, lex_xml.cpp, lex_tag.cpp) ----

int lex_sexp(qz_file* ctx, int mode);
// A hash form after its first "#": a raw block, or an error atom when the
// input ends before the second "#".
int lex_hash(qz_file* ctx, int mode);
// The characters of a string after its opening double quote, into the
// token buffer: kTokDatum at the closing quote, kTokNothing (error queued)
// at the end of input, kTokCancel. A line break ends a string with an
// error but is kept in a quoted text of a tag (in_tag).
int lex_string_body(qz_file* ctx, int mode, bool in_tag);
int lex_xml_items(qz_file* ctx, int mode);
int lex_xml_after_word(qz_file* ctx, int mode);
int lex_tag_inside(qz_file* ctx, int mode);
// A tag after its "<"; the tag token.
int lex_tag(qz_file* ctx, int mode);
// Skips a comment after its "<!--"; kTokEndComment, or kTokNothing at the
// end of input.
int lex_comment(qz_file* ctx);
// The reader returns to the XML level between items.
void lex_enter_xml(qz_file* ctx);
// The cancel character: back to the XML level; the cancel token.
int lex_cancel(qz_file* ctx);
// Characters 11, 12 and 14 between items.
void lex_control(qz_file* ctx, l_char c);

// XML numbers and words (lex_xml_number.cpp).
int get_x_number(qz_file* ctx);
int get_x_text(qz_file* ctx);
// 0 when the symbol's name is an HTML empty element, -1 otherwise.
int check_html_emp(qn_sexp* symbol);
// 1536 when the text cannot be a unit, 1280 otherwise.
int check_unit_string(const l_char* text);
