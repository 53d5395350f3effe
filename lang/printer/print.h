// The printer: writes a value to a stream as QN text that the reader reads
// back, in list form (S-expressions) or in XML form (lists headed by a tag
// symbol become elements), with an HTML variant, indentation and a bare
// text mode. Also the census of the code sets a value's texts need.
//
// Printing never recurses on the data: lists are walked along their rests
// and nesting is kept on a stack of the printer's own, so any depth prints.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

struct stream;

enum : std::uint32_t {
  kPrintXml = 0x01,         // XML form
  kPrintHtml = 0x02,        // HTML form (XML form with HTML attributes and empty elements)
  kPrintRawShort = 0x10,    // raw values: "]" instead of their bytes
  kPrintRawRelease = 0x20,  // raw values: free the data block once written
  kPrintListLines = 0x40,   // the elements of the list, each followed by a line feed
  kPrintIndent = 0x80,
  kPrintNested = 0x100,     // internal: inside a list, an attribute or an error
  kPrintText = 0x200,       // bare text: strings as they are, no parentheses, null as nothing
  // With kPrintText: the texts of strings and symbols with & < > " written
  // as HTML character references, so that text from outside cannot open
  // markup in a page.
  kPrintEscapeText = 0x400,
};

// 0, or -1 when the stream fails.
int print_sexp(stream* s, qn_sexp* value, std::uint32_t flags);
// The same, storing the stream's error number on failure (error may be null).
int e_print_sexp(stream* s, int* error, qn_sexp* value, std::uint32_t flags);

// 0 when a symbol name can be written as a tag name, -1 otherwise.
int check_valid_tag(const l_char* text);

// ---- Code-set census ----

struct cs_entry {
  cs_entry* next;
  l_char block;  // a character masked with its block mask
  std::int32_t count;
};

struct cs_work {
  cs_entry* entries;
  std::int32_t budget;  // texts still to look at; negative: no limit
};

// Counts the code blocks of the characters above 255 in the value's texts;
// 0, or -1 when the budget ran out. cs_sexp realises delays; cs_sexp_on_mem
// holds the parse lock and looks only at what has been read.
int cs_sexp(cs_work* work, qn_sexp* value);
int cs_sexp_on_mem(cs_work* work, qn_sexp* value);
void free_cs_work(cs_work* work);
