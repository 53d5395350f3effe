/*
 * Writes a value into one growing text by walking it with an explicit stack instead of recursion,
 * so deep nesting costs heap memory rather than call stack. The outer loop descends through the
 * first elements of lists until it meets an atom, which is written by a dispatch on its type. The
 * inner loop then either closes finished lists or picks the next element and hands it back to the
 * outer loop. An error value stops the walk and is itself returned in place of a string, so
 * callers must check the result's type.
 */
#include "builtins/print/print_text.h"

#include "builtins/registry/support.h"

#include <cstdio>
#include <vector>

namespace {

void add_format(LText& out, const char* format, unsigned long long number) {
  // The longest text made here, an environment with 16 hex digits, takes 32 characters and the
  // final zero. A longer format must still fit, or snprintf cuts it short.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, number);
  out.add_ascii(buffer);
}

void add_symbol(LText& out, qn_symbol* symbol) {
  if (symbol->fields == nullptr) {
    out.add(symbol->name);
    return;
  }
  out.add('[').add(symbol->name);
  for (const qn_sym_field* f = symbol->fields; f != nullptr; f = f->next) {
    out.add(' ').add(f->name).add('=').add('"');
    if (f->value != nullptr) out.add(f->value);
    out.add('"');
  }
  out.add(']');
}

void add_string(LText& out, const l_char* text) {
  out.add('"');
  for (; *text != 0; ++text) {
    // Each break character is replaced on its own, so a CR LF pair is written as \n\n.
    if (*text == '\n' || *text == '\r') {
      out.add('\\').add('n');
    } else {
      out.add(*text);
    }
  }
  out.add('"');
}

void add_function(LText& out, qn_function* function) {
  if (function->kind == kFuncPrimitive) {
    add_format(out, "[prim:0x%llx]", reinterpret_cast<std::uintptr_t>(function->native));
  } else if (function->kind == kFuncLambda) {
    add_format(out, "[lambda:0x%llx]", reinterpret_cast<std::uintptr_t>(function->body));
  } else {
    add_format(out, "[%llu]", function->kind);
  }
}

// An atom (anything but a non-empty list); false for an error value.
bool add_atom(LText& out, qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_NULL:
      out.add_ascii("()");
      return true;
    case SEXP_ERROR:
      return false;
    case SEXP_SYMBOL:
      add_symbol(out, as_symbol(value));
      return true;
    case SEXP_STRING:
      add_string(out, as_string(value)->text);
      return true;
    case SEXP_INTEGER:
      add_integer_text(out, value);
      return true;
    case SEXP_FLOATING:
      add_floating_text(out, value);
      return true;
    case SEXP_FUNCTION:
      add_function(out, as_function(value));
      return true;
    case SEXP_RAW:
      add_format(out, "#%llx#]", static_cast<unsigned long long>(as_raw(value)->length));
      return true;
    case SEXP_POINTER:
      add_format(out, "[pointer:0x%llx]", reinterpret_cast<std::uintptr_t>(as_pointer(value)->target));
      return true;
    case SEXP_ENV:
      add_format(out, "[environment:0x%llx]", reinterpret_cast<std::uintptr_t>(as_env_value(value)->env));
      return true;
    // Other types write nothing but still count as written, so the walk goes on.
    default:
      return true;
  }
}

}  // namespace

qn_sexp* print_text(qn_sexp* value) {
  LText out;
  // The rests of the lists being written, innermost last.
  std::vector<qn_sexp*> open;
  qn_sexp* next = value;
  for (;;) {
    if (get_type(next) == SEXP_PAIR) {
      out.add('(');
      open.push_back(as_pair(next)->cdr);
      next = as_pair(next)->car;
      continue;
    }
    if (!add_atom(out, next)) return next;
    // Close the lists whose elements are all written.
    for (;;) {
      if (open.empty()) return get_string(out.text());
      qn_sexp* rest = open.back();
      if (get_type(rest) == SEXP_PAIR) {
        out.add(' ');
        // The stack entry moves on before the descent, because a nested list pushes its own rest
        // above it. In (1 (2) 3) the outer entry already holds (3) while (2) is written.
        open.back() = as_pair(rest)->cdr;
        next = as_pair(rest)->car;
        break;
      }
      if (rest != nullptr && get_type(rest) != SEXP_NULL) {
        // An improper tail: " ." directly followed by the tail.
        out.add(' ').add('.');
        if (!add_atom(out, rest)) return rest;
        // With a null rest the next round writes the closing parenthesis, so (a . b) comes out as
        // (a .b).
        open.back() = nullptr;
        continue;
      }
      out.add(')');
      open.pop_back();
    }
  }
}
