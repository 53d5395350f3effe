/*
 * Runs reader tests inside the test runtime and turns values into text that they can compare.
 * Bringing the runtime up happens once, and each test body then runs as a task with a check point
 * open around it. Text goes through a string stream into a reader whose list is completed lazily,
 * as its cells are walked. Results come out in two independent ways: through the printer into a
 * string stream, or through a recursive dump that reads the value's fields directly, so a printer
 * error cannot hide in the dump.
 */
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/net/host_lookup.h"
#include "tests/support/runtime_harness.h"

#include <cstdio>

namespace reader_test {

namespace {

// The name service of the tests: the local host is "reader-test-host".
bool fake_by_name(const char*, std::uint32_t*) { return false; }
// Answers for the loopback address alone. The 17 bytes demanded are the 16 characters of the name
// and its terminator, so the name is never cut short.
bool fake_by_addr(std::uint32_t ip, char* name, std::size_t size) {
  if (ip != 0x7F000001u || size < 17) return false;
  std::snprintf(name, size, "reader-test-host");
  return true;
}
const host_lookup_backend kFakeLookups{&fake_by_name, &fake_by_addr};

}  // namespace

// The static flag makes later calls return at once, so any helper or test may call this first. The
// fake lookups are installed before the initialisers run.
void start() {
  static bool started = false;
  if (started) return;
  started = true;
  set_host_lookup_backend(&kFakeLookups);
  keldar_test::RuntimeHarness::get().run_task([] {
    init_longchar();
    init_stream();
    minit();
    init_qzlisp_env();
    init_parse_system();
    init_gc_task();
  });
}

bool in_task(const std::function<void()>& body) {
  start();
  // A failed ASSERT inside body returns from body alone, so this can still give true; the failure
  // itself is recorded by the test framework.
  return keldar_test::RuntimeHarness::get().run_task([&] {
    GcScope scope("reader_test");
    body();
  });
}

// A null cm means UTF-8. The size is passed explicitly, so zero bytes in the text do not end it.
// The name "test.qn" turns up in the lexer errors that tests expect.
qn_sexp* open_text(const std::string& bytes, code_manager* cm) {
  stream* s = s_open_string_read(bytes.data(), cm != nullptr ? cm : &utf8_cm,
                                 static_cast<std::int32_t>(bytes.size()), 1);
  return n_init_parse(s, "test.qn", nullptr);
}

qz_file* context_of(qn_sexp* value) { return value != nullptr ? value->source : nullptr; }

qn_sexp* read_all(const std::string& bytes, std::uint32_t flags, code_manager* cm) {
  qn_sexp* data = open_text(bytes, cm);
  // The flags must be in place before the loop below, whose get_type calls make the reader take
  // its first token. context_of reads the source field directly and so starts no reading.
  context_of(data)->flags = flags;
  // Realise the whole list, element by element, to its end.
  for (qn_sexp* rest = data; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
  }
  return data;
}

std::string print(qn_sexp* value, std::uint32_t flags, code_manager* cm) {
  stream* s = s_open_string_write(cm != nullptr ? cm : &utf8_cm);
  print_sexp(s, value, flags);
  const char* bytes = s_get_string(s);
  // Copied before the stream is closed, and by length, because encodings such as UTF-16 put zero
  // bytes inside the text.
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? s_get_string_length(s) : 0);
  s_close(s);
  return out;
}

namespace {

void append_code(std::string& out, l_char c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u >= 0x20 && u < 0x7F) {
    out.push_back(static_cast<char>(u));
  } else if (u == '\n') {
    out += "\\n";
  } else if (u == '\t') {
    out += "\\t";
  } else if (u == '\r') {
    out += "\\r";
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%x}", u);
    out += hex;
  }
}

void append_text(std::string& out, const l_char* text) {
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) append_code(out, *p);
}

// Recurses into elements and error details but loops along the cdr chain, so a long list does not
// deepen the stack. On a list still being read, get_type completes each cell on the way.
void dump_into(std::string& out, qn_sexp* v) {
  switch (get_type(v)) {
    case SEXP_NULL:
      out += "()";
      return;
    case SEXP_PAIR: {
      out += "(";
      bool first = true;
      qn_sexp* rest = v;
      while (get_type(rest) == SEXP_PAIR) {
        if (!first) out += " ";
        first = false;
        dump_into(out, as_pair(rest)->car);
        rest = as_pair(rest)->cdr;
      }
      // A list that does not end in null shows its tail after a dot: (x y . z) gives "(sym:x sym:y
      // . sym:z)". This is where the error of a broken-off list appears.
      if (get_type(rest) != SEXP_NULL) {
        out += " . ";
        dump_into(out, rest);
      }
      out += ")";
      return;
    }
    case SEXP_SYMBOL: {
      out += "sym:";
      append_text(out, as_symbol(v)->name);
      if (as_symbol(v)->fields != nullptr) {
        out += "[";
        bool first = true;
        for (qn_sym_field* f = as_symbol(v)->fields; f != nullptr; f = f->next) {
          if (!first) out += " ";
          first = false;
          append_text(out, f->name);
          out += "=";
          append_text(out, f->value);
        }
        out += "]";
      }
      return;
    }
    case SEXP_STRING:
      out += (v->flags & kSexpFlagText) != 0 ? "str:t\"" : "str:\"";
      append_text(out, as_string(v)->text);
      out += "\"";
      return;
    case SEXP_INTEGER: {
      out += "int:" + std::to_string(as_integer(v)->value);
      const l_char* unit = as_integer(v)->unit;
      // A null unit and an empty one dump alike, without brackets.
      if (unit != nullptr && unit[0] != 0) {
        out += "[";
        append_text(out, unit);
        out += "]";
      }
      return;
    }
    case SEXP_FLOATING: {
      char number[64];
      // %g keeps six significant digits, so 1234567.0 gives "flo:1.23457e+06" and values differing
      // only beyond that compare equal.
      std::snprintf(number, sizeof number, "flo:%g", as_floating(v)->value);
      out += number;
      const l_char* unit = as_floating(v)->unit;
      if (unit != nullptr && unit[0] != 0) {
        out += "[";
        append_text(out, unit);
        out += "]";
      }
      return;
    }
    case SEXP_RAW: {
      out += "raw:#" + std::to_string(as_raw(v)->length) + "\"";
      // Bounded by the length, since a zero byte is ordinary data here.
      for (int i = 0; i < as_raw(v)->length; ++i) append_code(out, as_raw(v)->data[i]);
      out += "\"";
      return;
    }
    case SEXP_ERROR: {
      // Site and file are left out of the dump; a test that cares about them must compare those
      // fields itself.
      auto* e = as_error(v);
      char code[16];
      std::snprintf(code, sizeof code, "0x%x", e->code);
      out += "err:";
      out += code;
      out += ":";
      append_text(out, e->function_name);
      out += ":" + std::to_string(e->error_line) + ":";
      dump_into(out, e->detail);
      return;
    }
    default:
      out += "type" + std::to_string(get_type(v));
      return;
  }
}

}  // namespace

std::string dump(qn_sexp* value) {
  std::string out;
  dump_into(out, value);
  return out;
}

std::vector<std::string> dump_elements(qn_sexp* list) {
  std::vector<std::string> out;
  // Only cells are visited: a tail other than null, such as the error ending an unclosed list,
  // adds no entry.
  for (qn_sexp* rest = list; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    out.push_back(dump(as_pair(rest)->car));
  }
  return out;
}

LStr::LStr(const std::string& text) {
  std::size_t count = 0;
  l_char* l = decode_to_block(&utf8_cm, reinterpret_cast<const unsigned char*>(text.data()), text.size(), &count,
                              __FILE__, __LINE__);
  // The codes are copied so that the decoded block can be freed here, and the added zero ends the
  // string for callers that take the bare pointer.
  codes_.assign(l, l + count);
  codes_.push_back(0);
  d_f_ree(l);
}

std::string utf8(const l_char* text) {
  // Null gives an empty string, so optional fields of an error can be passed directly.
  if (text == nullptr) return "";
  std::size_t size = 0;
  char* bytes = encode_to_block(&utf8_cm, text, static_cast<std::size_t>(l_strlen(text)), &size, __FILE__, __LINE__);
  std::string out(bytes, size);
  d_f_ree(bytes);
  return out;
}

}  // namespace reader_test
