/*
 * Turns values that need no walk into other values into characters on a print_out, and supplies
 * the quoting, prefix and attribute pieces that the list walker shares. The flags pick the shape:
 * list form, XML or HTML form, or plain text. A value that is not nested may need "^" or character
 * references to be read back as one datum, while a nested one gets no prefix. Nothing here returns
 * a status, because a failed write stays recorded in the print_out for the caller to check.
 */
#include "lang/printer/print_forms.h"

#include "lang/heap/heap.h"
#include "lang/reader/lex_number.h"

#include <charconv>
#include <cstdio>

namespace {

const l_char kEmptyText[1] = {0};

// The longest value, -9223372036854775808, takes 20 characters, so 24 leave room for the
// terminator and to_chars cannot run out of space.
void put_number(print_out& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits - 1, value).ptr;
  *end = 0;
  out.ascii(digits);
}

// Only the start counts: "12ab" and "-5" are taken for numbers, "-x" is not. A lone "+" is no
// overrun, since t[1] is then the terminator.
bool looks_like_number(const l_char* t) {
  if (t[0] >= '0' && t[0] <= '9') return true;
  return (t[0] == '+' || t[0] == '-') && t[1] >= '0' && t[1] <= '9';
}

void put_hex(print_out& out, const char* format, unsigned long long value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  out.ascii(text);
}

// A number not nested is read back at the XML level, where a unit such as
// m^2 would end the word at its "^": such a number is written with the
// prefix and read at the S-expression level instead.
void number_prefix(print_out& out, const l_char* unit, std::uint32_t flags) {
  if (unit == nullptr || unit[0] == 0 || (flags & kPrintNested) != 0) return;
  const int n = l_strlen(unit);
  bool safe = valid_xml_unit(unit, n);
  for (int i = 0; safe && i < n; ++i) safe = unit[i] != '^' && unit[i] != '\\';
  if (!safe) out.put('^');
}

}  // namespace

void print_prefix(print_out& out, std::uint32_t flags) {
  if ((flags & kPrintNested) == 0) out.put('^');
}

// A null text prints as an empty pair of quotes. Quote, backslash, line break and tab get
// backslash escapes, but "&" and "<" become entities even in list form. A carriage return comes
// out as \n, the same as a line feed.
void print_quoted(print_out& out, const l_char* text) {
  out.put('"');
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) {
    switch (*p) {
      case '"': out.ascii("\\\""); break;
      case '\\': out.ascii("\\\\"); break;
      case '\n': case '\r': out.ascii("\\n"); break;
      case '\t': out.ascii("\\t"); break;
      case '&': out.ascii("&amp;"); break;
      case '<': out.ascii("&lt;"); break;
      default: out.put(*p); break;
    }
  }
  out.put('"');
}

void print_fields_l(print_out& out, const qn_sym_field* fields) {
  for (const qn_sym_field* f = fields; f != nullptr; f = f->next) {
    out.put(' ');
    out.text(f->name);
    out.put('=');
    print_quoted(out, f->value);
  }
}

namespace {

// An attribute value of an HTML page may come from outside (a query): it
// cannot end its quotes or open markup.
void put_html_attribute_text(print_out& out, const l_char* text) {
  for (const l_char* p = text; *p != 0; ++p) {
    switch (*p) {
      case '&': out.ascii("&amp;"); break;
      case '<': out.ascii("&lt;"); break;
      case '>': out.ascii("&gt;"); break;
      case '"': out.ascii("&quot;"); break;
      default: out.put(*p); break;
    }
  }
}

// The unquoted form only for a text that cannot end the attribute.
bool bare_html_attribute(const l_char* text) {
  // An empty text needs its quotes, or nothing would stand after the "=".
  if (*text == 0) return false;
  for (const l_char* p = text; *p != 0; ++p) {
    l_char c = *p;
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                 c == '-' || c == '#';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void print_fields_xh(print_out& out, const qn_sym_field* fields, std::uint32_t flags) {
  if ((flags & kPrintHtml) == 0 || (flags & kPrintNested) != 0) {
    print_fields_l(out, fields);
    return;
  }
  for (const qn_sym_field* f = fields; f != nullptr; f = f->next) {
    const l_char* t = f->value != nullptr ? f->value : kEmptyText;
    out.put(' ');
    out.text(f->name);
    // An empty or null value prints the name alone, with no "=".
    if (t[0] == 0) continue;
    out.put('=');
    // A leading "#" steers the quoting and is not part of the value. "#-top" prints ="#top", the
    // one case that puts a "#" back.
    if (t[0] == '#' && t[1] == '-') {
      out.ascii("\"#");
      put_html_attribute_text(out, t + 2);
      out.put('"');
    } else if (t[0] == '#' && bare_html_attribute(t + 1)) {
      // "#100" prints =100 without quotes, and the blank ends the unquoted value before whatever
      // follows.
      out.text(t + 1);
      out.put(' ');
    } else {
      out.put('"');
      // A "#" value with other characters falls back to quotes: "#a b" prints ="a b". A lone "#"
      // prints ="", unlike an empty value, which has no "=" at all.
      put_html_attribute_text(out, t[0] == '#' ? t + 1 : t);
      out.put('"');
    }
  }
}

// 5 with the unit m^2 prints as ^5m^2 when not nested and as 5m^2 when nested. A null unit adds
// nothing.
void print_integer(print_out& out, const qn_integer* v, std::uint32_t flags) {
  number_prefix(out, v->unit, flags);
  put_number(out, v->value);
  out.text(v->unit);
}

void print_floating(print_out& out, const qn_floating* v, std::uint32_t flags) {
  number_prefix(out, v->unit, flags);
  // "%lf", without the locale's decimal point.
  char digits[400];
  // Six decimals are always written, so 1.5 gives 1.500000. The largest double has 309 digits
  // before the point; with sign, point and decimals that is 317 characters, well inside the
  // buffer.
  const auto result = std::to_chars(digits, digits + sizeof digits - 1, v->value, std::chars_format::fixed, 6);
  *result.ptr = 0;
  out.ascii(digits);
  out.text(v->unit);
  out.put(' ');
}

// The hexadecimal number is the address of the native code or the lambda's body, so it differs
// from run to run. Other kinds print their kind number, as in [7:].
void print_function(print_out& out, const qn_function* v) {
  if (v->kind == kFuncPrimitive) {
    put_hex(out, "[prim:0x%llx]", reinterpret_cast<unsigned long long>(v->native));
  } else if (v->kind == kFuncLambda) {
    put_hex(out, "[lambda:0x%llx]", reinterpret_cast<unsigned long long>(v->body));
  } else {
    out.put('[');
    put_number(out, v->kind);
    out.ascii(":]");
  }
}

void print_pointer(print_out& out, const qn_pointer* v) {
  put_hex(out, "+PTR:%llx+", reinterpret_cast<unsigned long long>(v->target));
}

void print_environment(print_out& out, const qn_env_value* v) {
  put_hex(out, "+ENV:%llx+", reinterpret_cast<unsigned long long>(v->env));
}

// The header gives the length in hexadecimal, so 26 bytes start with #1a#, and a negative length
// counts as 0. The short form writes "]" in place of the bytes.
void print_raw(print_out& out, qn_raw* v, std::uint32_t flags) {
  print_prefix(out, flags);
  put_hex(out, "#%llx#", static_cast<unsigned long long>(v->length < 0 ? 0 : v->length));
  if ((flags & kPrintRawShort) != 0) {
    out.put(']');
  } else if (v->length > 0 && v->data != nullptr) {
    // write_bytes flushes the buffer first, which keeps the header ahead of the bytes.
    out.write_bytes(v->data, v->length);
  }
  // The release happens even when writing the bytes has failed. The value keeps its length but has
  // no data afterwards, so the flag suits only a value whose bytes are not needed again.
  if ((flags & kPrintRawRelease) != 0 && v->data != nullptr) {
    mfree(v->data);
    v->data = nullptr;
  }
}

namespace {

// Bare text, escaped for HTML when asked.
void print_bare_text(print_out& out, const l_char* text, std::uint32_t flags) {
  if ((flags & kPrintEscapeText) == 0) {
    out.text(text);
    return;
  }
  for (const l_char* p = text != nullptr ? text : kEmptyText; *p != 0; ++p) {
    switch (*p) {
      case '&': out.ascii("&amp;"); break;
      case '<': out.ascii("&lt;"); break;
      case '>': out.ascii("&gt;"); break;
      case '"': out.ascii("&quot;"); break;
      default: out.put(*p); break;
    }
  }
}

}  // namespace

// Fields force the bracket form, such as [a x="1"], whatever kPrintText says; only a symbol
// without fields can be escaped as plain text.
void print_symbol(print_out& out, const qn_symbol* v, std::uint32_t flags) {
  print_prefix(out, flags);
  if (v->fields == nullptr) {
    if ((flags & kPrintText) != 0)
      print_bare_text(out, v->name, flags);
    else
      out.text(v->name);
    return;
  }
  out.put('[');
  out.text(v->name);
  print_fields_l(out, v->fields);
  out.put(']');
}

void print_string_l(print_out& out, const qn_string* v, std::uint32_t flags) {
  if ((flags & kPrintText) != 0) {
    print_bare_text(out, v->text, flags);
    return;
  }
  print_prefix(out, flags);
  print_quoted(out, v->text);
}

void print_string_xh(print_out& out, const qn_string* v, std::uint32_t flags) {
  const l_char* t = v->text != nullptr ? v->text : kEmptyText;
  if ((flags & kPrintText) != 0) {
    print_bare_text(out, t, flags);
    return;
  }
  // These texts cannot stand as a bare word: an empty one would vanish, a leading "^" would switch
  // the level, and "12" would be read as a number. They are quoted instead, so "12" prints as
  // ^"12" when not nested.
  if ((flags & kPrintNested) != 0 || t[0] == 0 || t[0] == '^' || looks_like_number(t)) {
    print_string_l(out, v, flags);
    return;
  }
  // XML text: nothing in it may end the word, open a tag or a list, or
  // switch the level.
  for (const l_char* p = t; *p != 0; ++p) {
    const l_char c = *p;
    // Blanks and control characters become decimal references, since a bare one could end the
    // word: "a b" prints as a&#32;b.
    if (c >= 1 && c <= 32) {
      out.ascii("&#");
      put_number(out, c);
      out.put(';');
    } else if (c == '&') {
      out.ascii("&amp;");
    } else if (c == '<') {
      out.ascii("&lt;");
    } else if (c == '(') {
      out.ascii("&cx28;");
    } else if (c == ')') {
      out.ascii("&cx29;");
    } else if (c == '^') {
      out.ascii("&#94;");
    } else {
      out.put(c);
    }
  }
}

// The "(" opened here stays open. The caller must print the detail and then the ")", as the walker
// does.
void print_error_head(print_out& out, const qn_error* v, std::uint32_t flags) {
  print_prefix(out, flags);
  out.ascii("\n %E\n (");
  // The texts are escaped as strings are, so that any error reads back.
  print_quoted(out, v->site);
  out.put(' ');
  print_quoted(out, v->file);
  out.put(' ');
  put_number(out, v->error_line);
  out.put(' ');
  print_quoted(out, v->function_name);
  put_hex(out, " 0x%llx", static_cast<unsigned long long>(v->code));
  out.ascii("\n ");
}
