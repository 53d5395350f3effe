// Feeds arbitrary bytes to the whole reader and the printer: the data are
// realised in full, printed in list, XML and HTML form (with and without
// indentation), and the list form is read and printed twice more. What
// reads back differently is not checked here (a symbol named "a.b" or a
// string holding a cancel character has no printed form that reads back);
// the round trip of the printed forms is tested over a corpus.
#include "fuzz/reader_fuzz_support.h"

#include "lang/printer/print.h"
#include "lang/reader/read.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using reader_fuzz::check;

namespace {

// Realises everything and counts the data.
std::size_t realise(qn_sexp* data) {
  std::size_t n = 0;
  for (qn_sexp* rest = data; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) ++n;
  return n;
}

void one_input(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t flags = size > 0 && (data[0] & 1) != 0 ? kReaderDefaultFlags | kReadHtml : kReaderDefaultFlags;
  qn_sexp* read = reader_fuzz::open_bytes(data, size, flags);
  realise(read);
  const std::uint32_t forms[] = {0, kPrintXml, kPrintHtml, kPrintIndent, kPrintXml | kPrintIndent, kPrintText};
  for (std::uint32_t form : forms) {
    std::uint8_t* text = nullptr;
    std::size_t length = 0;
    reader_fuzz::print_to(read, form | kPrintListLines, &text, &length);
    std::free(text);
  }
  // The list form, read and printed again, twice.
  std::uint8_t* first = nullptr;
  std::size_t first_length = 0;
  reader_fuzz::print_to(read, kPrintListLines, &first, &first_length);
  qn_sexp* again = reader_fuzz::open_bytes(first, first_length, kReaderDefaultFlags);
  realise(again);
  std::uint8_t* second = nullptr;
  std::size_t second_length = 0;
  reader_fuzz::print_to(again, kPrintListLines, &second, &second_length);
  qn_sexp* third_read = reader_fuzz::open_bytes(second, second_length, kReaderDefaultFlags);
  realise(third_read);
  std::uint8_t* third = nullptr;
  std::size_t third_length = 0;
  reader_fuzz::print_to(third_read, kPrintListLines, &third, &third_length);
  std::free(first);
  std::free(second);
  std::free(third);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader_fuzz::run(&one_input, data, size);
  return 0;
}
