// The formatter: a printf format and its arguments into 32-bit characters.
//
// A conversion is "%", at most one flag of "+- 0#", a run of digits and
// "*", an optional "." with one character, a size ("I64", "ll", "h", "l",
// "L") and the conversion character. "ll", "L" and "I64" make integers 64
// bits wide; "l" with "s" or "S" takes a 32-bit character string. Numbers
// are printed by the C library from a piece rebuilt for the argument as
// passed; "*" never takes an argument. Unknown conversions print nothing
// and take nothing.
#include "host/streams/char_buffer.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t kFirstCapacity = 256;

bool is_flag(char c) { return c != 0 && std::strchr("+- 0#", c) != nullptr; }
bool is_width(char c) { return c != 0 && std::strchr("0123456789*", c) != nullptr; }

struct conversion {
  char piece[64];  // the format handed to snprintf, without size and "*"
  int piece_length = 0;
  bool is_long = false;     // "ll", "L" or "I64"
  bool wide_text = false;   // "l", "L" or "ll" before "s"/"S"
  char character = 0;
  const char* end = nullptr;  // first byte after the conversion

  void add(char c) {
    if (piece_length < static_cast<int>(sizeof piece) - 4) piece[piece_length++] = c;
  }
};

// Parses the conversion that starts at `p` (a "%"); false when the format
// ends inside it.
bool parse_conversion(const char* p, conversion* c) {
  const char* q = p + 1;
  c->add('%');
  if (is_flag(*q)) c->add(*q++);
  while (is_width(*q)) {
    if (*q != '*') c->add(*q);
    ++q;
  }
  if (*q == '.') {
    ++q;
    if (*q == 0) return false;
    if (*q != '*') {
      c->add('.');
      c->add(*q);
    }
    ++q;
  }
  if (std::strncmp(q, "I64", 3) == 0) {
    c->is_long = true;
    c->wide_text = true;
    q += 3;
  } else if (q[0] == 'l' && q[1] == 'l') {
    c->is_long = true;
    c->wide_text = true;
    q += 2;
  } else if (*q == 'L') {
    c->is_long = true;
    c->wide_text = true;
    ++q;
  } else if (*q == 'l') {
    c->wide_text = true;
    ++q;
  } else if (*q == 'h') {
    ++q;
  }
  if (*q == 0) return false;
  c->character = *q;
  c->end = q + 1;
  return true;
}

void append_printed(char_buffer* out, const char* text, int length) {
  if (length > 0) out->append_utf8(text, static_cast<std::size_t>(length));
}

// Prints an integer conversion; "C" prints as "c".
void print_integer(char_buffer* out, conversion* c, va_list* arguments) {
  char conversion_character = c->character == 'C' ? 'c' : c->character;
  char text[128];
  int length;
  if (c->is_long && conversion_character != 'c') {
    c->add('l');
    c->add('l');
    c->add(conversion_character);
    c->piece[c->piece_length] = 0;
    long long value = va_arg(*arguments, long long);
    length = std::snprintf(text, sizeof text, c->piece, value);
  } else {
    c->add(conversion_character);
    c->piece[c->piece_length] = 0;
    int value = c->is_long ? static_cast<int>(va_arg(*arguments, long long)) : va_arg(*arguments, int);
    length = std::snprintf(text, sizeof text, c->piece, value);
  }
  append_printed(out, text, length < static_cast<int>(sizeof text) ? length : static_cast<int>(sizeof text) - 1);
}

void print_double(char_buffer* out, conversion* c, va_list* arguments) {
  c->add(c->character);
  c->piece[c->piece_length] = 0;
  double value = va_arg(*arguments, double);
  // Large values in %f can be long: ask for the length first.
  char small[128];
  int length = std::snprintf(small, sizeof small, c->piece, value);
  if (length < static_cast<int>(sizeof small)) {
    append_printed(out, small, length);
    return;
  }
  auto* text = static_cast<char*>(d_alloc(length + 1));
  std::snprintf(text, static_cast<std::size_t>(length) + 1, c->piece, value);
  append_printed(out, text, length);
  d_f_ree(text);
}

void print_pointer(char_buffer* out, conversion* c, va_list* arguments) {
  c->add('p');
  c->piece[c->piece_length] = 0;
  char text[64];
  int length = std::snprintf(text, sizeof text, c->piece, va_arg(*arguments, void*));
  append_printed(out, text, length);
}

void print_text(char_buffer* out, const conversion& c, va_list* arguments) {
  if (c.wide_text) {
    const l_char* text = va_arg(*arguments, const l_char*);
    if (text != nullptr) {
      out->append(text);
      return;
    }
  } else {
    const char* text = va_arg(*arguments, const char*);
    if (text != nullptr) {
      out->append_utf8(text, std::strlen(text));
      return;
    }
  }
  out->append_utf8("(null)", 6);
}

}  // namespace

char_buffer::char_buffer()
    : data_(static_cast<l_char*>(d_alloc(kFirstCapacity * static_cast<std::int32_t>(sizeof(l_char))))),
      capacity_(kFirstCapacity) {}

char_buffer::~char_buffer() { d_f_ree(data_); }

void char_buffer::push(l_char c) {
  if (size_ == capacity_) {
    std::int32_t capacity = capacity_ * 2;
    auto* grown = static_cast<l_char*>(d_alloc(capacity * static_cast<std::int32_t>(sizeof(l_char))));
    std::memcpy(grown, data_, static_cast<std::size_t>(size_) * sizeof(l_char));
    d_f_ree(data_);
    data_ = grown;
    capacity_ = capacity;
  }
  data_[size_++] = c;
}

void char_buffer::append_utf8(const char* bytes, std::size_t length) {
  void* state = utf8_cm.open(nullptr);
  for (std::size_t i = 0; i < length; ++i) {
    l_char c;
    if (utf8_cm.decode(&c, state, static_cast<unsigned char>(bytes[i])) == 1) push(c);
  }
  utf8_cm.close(nullptr, state);
}

void char_buffer::append(const l_char* text) {
  for (; *text != 0; ++text) push(*text);
}

void format_characters(char_buffer* out, const char* format, va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  const char* p = format;
  while (*p != 0) {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out->append_utf8(p, std::strlen(p));
      break;
    }
    out->append_utf8(p, static_cast<std::size_t>(percent - p));
    conversion c;
    // A format that ends inside a conversion prints nothing more.
    if (!parse_conversion(percent, &c)) break;
    switch (c.character) {
      case '%':
        out->push('%');
        break;
      case 'C': case 'X': case 'c': case 'd': case 'i': case 'o': case 'u': case 'x':
        print_integer(out, &c, &args);
        break;
      case 'E': case 'G': case 'e': case 'f': case 'g':
        print_double(out, &c, &args);
        break;
      case 's': case 'S':
        print_text(out, c, &args);
        break;
      case 'p':
        print_pointer(out, &c, &args);
        break;
      case 'n':
        // Takes its argument and, unlike the C library, writes nothing
        // through it.
        (void)va_arg(args, int*);
        break;
      default:
        break;
    }
    p = c.end;
  }
  va_end(args);
}
