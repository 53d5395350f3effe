// Characters written a run at a time, and the standard output's buffer.
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/code_space.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using keldar_test::run_stream_task;
using keldar_test::written_text;

namespace {

// Longer than one run, with characters each encoding cannot carry, line
// feeds and carriage returns, and JIS X 0208 codes that switch the
// stateful encoding in and out.
std::vector<l_char> mixed_characters() {
  std::vector<l_char> text;
  for (int i = 0; i < 3000; ++i) {
    text.push_back('a' + i % 26);
    if (i % 5 == 0) text.push_back(0x3042 + i % 80);
    if (i % 7 == 0) text.push_back(make_jis0208(0x30 + i % 20, 0x21 + i % 90));
    if (i % 11 == 0) text.push_back(0x1F600);
    if (i % 13 == 0) text.push_back('\n');
    if (i % 17 == 0) text.push_back('\r');
    if (i % 19 == 0) text.push_back(0xE9);
  }
  return text;
}

struct encoding_case {
  const char* name;
  code_manager* cm;
};

class CharacterRuns : public testing::TestWithParam<encoding_case> {};

// The run path against the formatter's: the same bytes, the same state
// carried from one write to the next, the same count of lines.
TEST_P(CharacterRuns, WriteTheBytesAndLinesOfTheFormatter) {
  code_manager* cm = GetParam().cm;
  run_stream_task([cm] {
    std::vector<l_char> text = mixed_characters();
    const std::size_t half = text.size() / 2;
    stream* formatted = s_open_string_write(cm);
    stream* direct = s_open_string_write(cm);
    s_set_cr(formatted, 1);
    s_set_cr(direct, 1);
    std::vector<l_char> first(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<l_char> second(text.begin() + static_cast<std::ptrdiff_t>(half), text.end());
    for (std::vector<l_char>* part : {&first, &second}) {
      const auto n = static_cast<std::int32_t>(part->size());
      int error = 0;
      EXPECT_EQ(e_write_characters(direct, &error, part->data(), n), n);
      EXPECT_EQ(error, 0);
      part->push_back(0);
      e_printf(formatted, nullptr, "%ls", part->data());
    }
    s_printf(formatted, "x");
    s_printf(direct, "x");
    const std::string expected = written_text(formatted);
    EXPECT_GT(expected.size(), text.size());
    EXPECT_TRUE(written_text(direct) == expected) << GetParam().name;
    EXPECT_EQ(s_get_cr(direct), s_get_cr(formatted));
    EXPECT_GT(s_get_cr(direct), 1);
    s_close(formatted);
    s_close(direct);
  });
}

INSTANTIATE_TEST_SUITE_P(Encodings, CharacterRuns,
                         testing::Values(encoding_case{"ASCII", &ascii_cm}, encoding_case{"SHIFT_JIS", &sjis_cm},
                                         encoding_case{"EUC_JP", &euc_cm}, encoding_case{"UTF_8", &utf8_cm},
                                         encoding_case{"ISO_2022_JP", &jis_cm}, encoding_case{"UTF_16", &utf16_cm}),
                         [](const testing::TestParamInfo<encoding_case>& info) { return info.param.name; });

TEST(CharacterRuns, DeadStreamGivesMinusOneAndErrorTwentyTwo) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    s_close(s);
    const l_char text[] = {'a'};
    int error = 0;
    EXPECT_EQ(e_write_characters(s, &error, text, 1), -1);
    EXPECT_EQ(error, 22);
  });
}

// Standard output sent into a file for the length of the test.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  // What reached the file (stdio's buffer is not flushed here).
  std::string text() {
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(StandardOutput, ShowsControlBytesAndKeepsTheRunsBetweenThem) {
  run_stream_task([] {
    CapturedOutput captured;
    const char bytes[] = "ab\x01" "cd\n\x1b[0m\x7f" "end";
    ASSERT_EQ(s_write(s_stdout, bytes, sizeof bytes - 1), static_cast<std::int32_t>(sizeof bytes - 1));
    EXPECT_EQ(s_write(s_stdout, "\t", 1), 1);
    EXPECT_EQ(s_flush(s_stdout), 0);
    EXPECT_EQ(captured.text(), "ab[^01]cd\n[^1b][0m\x7f" "end[^09]");
  });
}

// What is buffered goes out on the stream's flush, without a line feed.
TEST(StandardOutput, FlushWritesWhatIsBuffered) {
  run_stream_task([] {
    CapturedOutput captured;
    std::string long_text(100000, 'q');
    ASSERT_EQ(s_write(s_stdout, long_text.data(), static_cast<std::int32_t>(long_text.size())),
              static_cast<std::int32_t>(long_text.size()));
    s_printf(s_stdout, "prompt> ");
    EXPECT_EQ(s_flush(s_stdout), 0);
    EXPECT_EQ(captured.text(), long_text + "prompt> ");
  });
}

// A write that fails is reported, not taken as done: /dev/full refuses
// every byte with "no space".
TEST(StandardOutput, FailedWriteIsReported) {
  run_stream_task([] {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(full), STDOUT_FILENO);
    std::string text(100000, 'q');
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    const std::int32_t first = s_write(s_stdout, text.data(), n);
    const int flushed = s_flush(s_stdout);
    const std::int32_t later = s_write(s_stdout, "x", 1);
    std::clearerr(stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(full);
    // The buffer fills before the first write ends, so the failure shows
    // there or at the flush at the latest.
    EXPECT_TRUE(first == -1 || flushed == -1) << first << " " << flushed;
    EXPECT_EQ(later, -1);
  });
}

}  // namespace
