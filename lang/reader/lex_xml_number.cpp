// Finishing the words of XML text: numbers (with a unit) or strings, and
// the checks on units and HTML empty elements.
#include "lang/reader/lex.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex_number.h"
#include "lang/reader/read.h"
#include "runtime/system/panic.h"

// Gives the verdict as a token code, for a zero-terminated unit that is not in the token buffer.
int check_unit_string(const l_char* text) {
  return valid_xml_unit(text, l_strlen(text)) ? kTokDatum : kTokErrorAtom;
}

// A word that is no number after all, such as 1.2.3, becomes text. For 12px the unit starts at 2
// of 4 characters, so its length is 2. The unit is checked before a value is made, so a bad one
// leaves no half-filled number.
int get_x_number(qz_file* ctx) {
  const lex_number number = scan_xml_number(ctx->token, ctx->token_length);
  if (!number.is_number) return token_text(ctx, kSexpFlagText);
  const int unit_length = ctx->token_length - number.unit_start;
  if (!valid_xml_unit(ctx->token + number.unit_start, unit_length)) {
    lex_error(ctx, kErrToken, "token error 10", kLexFileName, kLexTokenText, "invalid unit character", nullptr);
    return kTokNothing;
  }
  lock_mem();
  if (number.floating) {
    auto* v = as_floating(lex_value(ctx, SEXP_FLOATING));
    v->value = number.real;
    if (unit_length > 0) v->unit = token_copy_range(ctx, number.unit_start, ctx->token_length);
  } else {
    auto* v = as_integer(lex_value(ctx, SEXP_INTEGER));
    v->value = number.integer;
    if (unit_length > 0) v->unit = token_copy_range(ctx, number.unit_start, ctx->token_length);
  }
  unlock_mem();
  return kTokDatum;
}

// Signed numbers such as -5 arrive here, since lex_xml_items sends just words with a leading digit
// to read_number.
int get_x_text(qz_file* ctx) {
  if ((ctx->flags & kReadPlainParens) == 0 && is_number_start(ctx->token, ctx->token_length)) {
    return get_x_number(ctx);
  }
  return token_text(ctx, kSexpFlagText);
}

// Returns 0 for a match and -1 otherwise, so the result must not be used as a truth value. Case
// counts: "br" and "BR" match, "Br" does not.
int check_html_emp(qn_sexp* symbol) {
  if (raw_type(symbol) != SEXP_SYMBOL) er_panic("check_html_emp");
  static const char* const kEmpty[] = {"meta", "META", "br", "BR", "hr", "HR", "!DOCTYPE",
                                       "IMG", "img", "input", "INPUT"};
  const l_char* name = as_symbol(symbol)->name;
  for (const char* candidate : kEmpty) {
    int i = 0;
    while (candidate[i] != 0 && name[i] == static_cast<unsigned char>(candidate[i])) ++i;
    // Both texts must end together, so neither "b" nor "brx" passes for "br".
    if (candidate[i] == 0 && name[i] == 0) return 0;
  }
  return -1;
}
