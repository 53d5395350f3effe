/*
 * Runs QN text through the evaluator for tests and reduces what it prints to short text that does
 * not depend on where the text was read. in_task calls start first, so the first test to enter a
 * task brings up the runtime and the language core. run sets up nothing itself and has to be
 * called from inside such a task; run_table does this for a whole table. The printed text passes
 * through shorten_errors and then drop_trailing_blanks before it is compared.
 */
#include "tests/lang/eval/qn_eval_support.h"

#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/reader/site.h"
#include "runtime/charcode/code_manager.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>


namespace eval_test {

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  keldar_test::RuntimeHarness::get().run_task([] {
    init_longchar();
    init_stream();
    init_script_language();
    init_gc_task();
  });
  // The site is fixed from the local host name on first use, which may wait
  // for the name resolver; done once here so no test pays for it.
  keldar_test::RuntimeHarness::get().run_task([] { get_qnlisp_site(); }, 3, keldar_test::seconds(3600));
}

bool in_task(const std::function<void()>& body) {
  start();
  return keldar_test::RuntimeHarness::get().run_task(body);
}

namespace {

// Reads a double-quoted text (no escapes in error heads) at `at`.
bool skip_quoted(const std::string& s, std::size_t& at, std::string* text) {
  // On failure `at` stays where it was, so the caller still knows how far the text had parsed.
  if (at >= s.size() || s[at] != '"') return false;
  std::size_t close = s.find('"', at + 1);
  if (close == std::string::npos) return false;
  if (text != nullptr) *text = s.substr(at + 1, close - at - 1);
  at = close + 1;
  return true;
}

// The blank or newline that ends the word is left for skip_char; a word that is empty or runs to
// the end of the text counts as a failure.
bool skip_word(const std::string& s, std::size_t& at, std::string* word) {
  std::size_t end = s.find_first_of(" \n", at);
  if (end == std::string::npos || end == at) return false;
  *word = s.substr(at, end - at);
  at = end;
  return true;
}

bool skip_char(const std::string& s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// "^" (top level only), "\n %E\n (", site, file, line, function, code and
// "\n " become "%E(L<line> "<function>" <code> ".
std::string shorten_errors(const std::string& printed) {
  static const std::string kHead = "\n %E\n (";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = printed.find(kHead, from);
    if (at == std::string::npos) break;
    std::size_t cursor = at + kHead.size();
    std::string function, line, code;
    bool parsed = skip_quoted(printed, cursor, nullptr) && skip_char(printed, cursor, ' ') &&
                  skip_quoted(printed, cursor, nullptr) && skip_char(printed, cursor, ' ') &&
                  skip_word(printed, cursor, &line) && skip_char(printed, cursor, ' ') &&
                  skip_quoted(printed, cursor, &function) && skip_char(printed, cursor, ' ') &&
                  skip_word(printed, cursor, &code) && skip_char(printed, cursor, '\n') &&
                  skip_char(printed, cursor, ' ');
    std::size_t keep_to = at;
    if (keep_to > from && printed[keep_to - 1] == '^') --keep_to;
    out += printed.substr(from, keep_to - from);
    if (parsed) {
      out += "%E(L" + line + " \"" + function + "\" " + code + " ";
      from = cursor;
    } else {
      // An unparsed head is copied unchanged from keep_to, so the caret skipped above is kept
      // here. The cursor is already past kHead, so the next search moves forward and the loop
      // ends.
      out += printed.substr(keep_to, cursor - keep_to);
      from = cursor;
    }
  }
  out += printed.substr(from);
  return out;
}

std::string drop_trailing_blanks(const std::string& text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flush();
      out += '\n';
    } else {
      line += c;
    }
  }
  // The last line may have no newline, so it is flushed here. Lines of blanks are empty by now,
  // which lets the loop below remove them too: "5 \n \n" becomes "5".
  flush();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string run(const std::string& text, const std::function<void(qnisp_env*)>& setup) {
  GcScope scope("eval test");
  qnisp_env* env = new_env(Env1);
  if (setup) setup(env);
  stream* out = s_open_string_write(&utf8_cm);
  eval_text(env, text.c_str(), "test.qn", out);
  const char* printed = s_get_string(out);
  // The text is copied before s_close, while the stream it came from is still open; a null becomes
  // an empty string.
  std::string result = printed != nullptr ? printed : "";
  s_close(out);
  return drop_trailing_blanks(shorten_errors(result));
}

void run_table(const std::vector<Case>& rows, const std::function<void(qnisp_env*)>& setup) {
  ASSERT_TRUE(in_task([&] {
    for (const Case& row : rows) EXPECT_EQ(run(row.text, setup), row.expected) << "QN text: " << row.text;
  }));
}

LStr::LStr(const char* text) {
  // The cast keeps a byte above 0x7f from being sign-extended into a wrong code. The closing 0
  // also means that an empty text still gives a valid pointer.
  for (const char* p = text; *p != 0; ++p) codes_.push_back(static_cast<unsigned char>(*p));
  codes_.push_back(0);
}

}  // namespace eval_test
