// The reader and printer on top of the test runtime: bring-up, reading a
// text, printing to a string, and a dump of a value's structure that does
// not go through the printer under test.
#pragma once

#include "lang/reader/read_context.h"
#include "lang/values/value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct code_manager;

namespace reader_test {

// Brings up the runtime, the code managers, the streams, the heap, the
// environments, the reader and the collector once.
void start();
// Runs body as a task of priority 3 inside a check point; true when it
// finished.
bool in_task(const std::function<void()>& body);

// The data of a text (bytes as given), read to the end. With flags, the
// reader flags are set before the first token.
qn_sexp* read_all(const std::string& bytes, std::uint32_t flags = kReaderDefaultFlags,
                  code_manager* cm = nullptr);
// The bottom placeholder of a reader over the text (nothing read yet).
qn_sexp* open_text(const std::string& bytes, code_manager* cm = nullptr);
// The context behind a value read from it.
qz_file* context_of(qn_sexp* value);

// What print_sexp writes, as bytes of the stream's encoding (UTF-8 unless
// given).
std::string print(qn_sexp* value, std::uint32_t flags = 0, code_manager* cm = nullptr);

// A dump of the structure: () for null, (a b . c) for lists, sym:name or
// sym:name[f=v ...], str:"text" (text words of XML carry a t), int:12 and
// int:12[km], flo:2.5, raw:#3"abc", err:0x80020507:lex:3:<detail>.
std::string dump(qn_sexp* value);
// The dump of each element of a list.
std::vector<std::string> dump_elements(qn_sexp* list);

// An l-string from UTF-8 text, alive as long as the object.
class LStr {
 public:
  explicit LStr(const std::string& utf8);
  operator const l_char*() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};

// UTF-8 of an l-string.
std::string utf8(const l_char* text);

}  // namespace reader_test
