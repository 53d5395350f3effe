// PrintStd onto standard output and into files, read back with Parse.
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "lang/heap/gc.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// What the text printed on standard output while it ran.
std::string captured_stdout(const std::string& text, std::string* results) {
  // Standard output is swapped for a string stream only while the text runs; the values of the
  // expressions go to results, apart from what was printed.
  stream* saved = s_stdout;
  stream* capture = s_open_string_write(&utf8_cm);
  s_stdout = capture;
  *results = eval_test::run(text);
  s_stdout = saved;
  const char* printed = s_get_string(capture);
  // Copied before the capture is closed, since the pointer refers to the stream's text. A null
  // pointer counts as nothing printed.
  std::string out = printed != nullptr ? printed : "";
  s_close(capture);
  return out;
}

TEST(PrintStd, StandardOutput) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    std::string results;
    // The printed line keeps the quotes of the string and ends with a newline; the value of
    // PrintStd itself is the empty list.
    EXPECT_EQ(captured_stdout("(PrintStd (List 1 \"a\" (quote x)))", &results), "(1 \"a\" x)\n");
    EXPECT_EQ(results, "()");
    // The text option leaves out both the parentheses and the quotes.
    EXPECT_EQ(captured_stdout("([PrintStd option=\"text\"] (List \"a\" 1))", &results), "a 1\n");
    std::string xml = captured_stdout("([PrintStd option=\"xml:indent\"] (quote (a (b 1))))", &results);
    EXPECT_NE(xml.find("<a>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\n"), xml.size() - 1) << "indented over several lines: " << xml;
  }));
}

TEST(PrintStd, FileRoundTrip) {
  builtins_test::start();
  char dir_template[] = "/tmp/printstd-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  // Made outside the task, because the clean-up at the end of the test needs it too.
  std::string path = std::string(dir_template) + "/out.qn";
  ASSERT_TRUE(eval_test::in_task([&] {
    // Covers an integer, a negative real, a string with a blank, a tag with an attribute, a nested
    // empty list and a symbol.
    std::string value = "(List 1 -2.5 \"a b\" (quote [t k=\"v\"]) (List (List)) (quote sym))";
    EXPECT_EQ(eval_test::run("([PrintStd file=\"" + path + "\"] " + value + ")"), "()");
    // The file is read right after the call, so the text has to be in it by the time PrintStd
    // returns.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string written = text.str();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    // The newline is added by PrintStd and is not part of the value.
    written.pop_back();
    // Read back, it is the value again.
    std::string quoted;
    // The text goes into a string literal of the next expression, so quotes and backslashes are
    // escaped: "a b" becomes \"a b\".
    for (char c : written) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    // Parse gives a list of what it read, hence the car. Both sides go through Print, so their
    // texts are compared.
    EXPECT_EQ(eval_test::run("(= (Print (car (Parse \"" + quoted + "\"))) (Print " + value + "))"), "1") << written;
    // A second print truncates the file.
    EXPECT_EQ(eval_test::run("([PrintStd file=\"" + path + "\"] 7)"), "()");
    std::ifstream again(path);
    std::string line;
    std::getline(again, line);
    // 7 is shorter than the first text, so without the truncation its old rest would follow on
    // this line.
    EXPECT_EQ(line, "7");
  }));
  // rmdir takes only an empty folder, so the file goes first.
  unlink(path.c_str());
  rmdir(dir_template);
}

TEST(PrintStd, Refusals) {
  builtins_test::start();
  eval_test::run_table({
      {"([PrintStd option=\"foo\"] 1)", "%E(L1 \"Printstd\" 0x80040503 (\"invalid parameter (option)\"))"},
      {"([PrintStd file=\"/nonexistent-dir/x\"] 1)",
       "%E(L1 \"Printstd\" 0x80040a06 (\"file open error\" \"/nonexistent-dir/x\"))"},
      // Only code that sees the system builtins writes files.
      {"(Eval (NewEnvironment Env0) (quote ([PrintStd file=\"/tmp/x\"] 1)))",
       "%E(L1 \"Printstd\" 0x80040503 (\"invalid parameter (file)\" \"/tmp/x\"))"},
  });
}

}  // namespace
