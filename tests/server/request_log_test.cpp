// Request log lines: one record per line whatever the peer sent, fields in
// their order, long forms cut.
#include "server/request_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

TEST(RequestLog, LineFormat) {
  request_log_line line;
  line.connection = 7;
  line.agent = "standard";
  line.user = "user";
  line.op = "List";
  line.batch = 2;
  line.counts = "meta=1 data=1 children=0";
  // The line break and the tab would break the record's lines and fields, so each becomes a blank.
  // The break followed by a blank therefore shows as two blanks after "(List" in the expected
  // text.
  line.form = "(List\n (Get mode=\"meta\" \"/a.crd\")\t(Get \"/a.crd\"))";
  line.active = 3;
  // 2026-12-27 01:02:03.045 UTC
  std::int64_t millis = 1798333323045;
  EXPECT_EQ(request_log::format(line, millis),
            "2026-12-27T01:02:03.045Z\tconn=7\tagent=standard\tuser=user\top=List\tbatch=2\t"
            "meta=1 data=1 children=0\tactive=3\tform=(List  (Get mode=\"meta\" \"/a.crd\") (Get \"/a.crd\"))");
}

TEST(RequestLog, UnknownAgentIsADashAndLongFormsAreCut) {
  request_log_line line;
  line.op = "SetAgent";
  line.form = std::string(kLogFormMax + 100, 'x');
  std::string text = request_log::format(line, 0);
  // Fields that were not set show their defaults: a dash for agent and user, 1 for batch and
  // active. Empty counts leave no field at all, so active follows batch directly.
  EXPECT_NE(text.find("\tagent=-\tuser=-\top=SetAgent\tbatch=1\tactive=1\tform=x"), std::string::npos) << text.substr(0, 120);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  // After "form=", 5 characters, come kLogFormMax characters of the form and three dots; the 100
  // characters beyond the limit are gone.
  EXPECT_EQ(text.size(), text.find("form=") + 5 + kLogFormMax + 3);
}

TEST(RequestLog, LinesAreAppendedWhole) {
  char path[] = "/tmp/request-log-XXXXXX";
  // mkstemp() creates the empty file, so the log opens one that already exists.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // The log lives in an inner block and is destroyed before the file is read back.
    request_log log;
    ASSERT_TRUE(log.open(path));
    request_log_line line;
    for (int i = 0; i < 3; ++i) {
      line.batch = i + 1;
      // Left as it is, the line break in this form would turn three records into six lines, which
      // the count at the end would show.
      line.form = "(Get \"/a\nb\")";
      log.write(line);
    }
  }
  std::ifstream in(path);
  std::string text;
  int lines = 0;
  while (std::getline(in, text)) {
    ++lines;
    EXPECT_NE(text.find("batch=" + std::to_string(lines) + "\tactive=1\tform=(Get \"/a b\")"), std::string::npos) << text;
  }
  EXPECT_EQ(lines, 3);
  ::unlink(path);
}

}  // namespace

namespace {

// A log whose file cannot take the line (a full disk) says so on standard
// error instead of dropping the line silently.
TEST(RequestLog, AWriteThatFailsIsReported) {
  request_log log;
  // On Linux /dev/full opens like any file but fails each write with "no space left", so opening
  // succeeds and the failure comes with the first line.
  ASSERT_TRUE(log.open("/dev/full"));
  request_log_line line;
  line.form = "(Get \"/a\")";
  ::testing::internal::CaptureStderr();
  log.write(line);
  log.write(line);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the request log cannot be written"), std::string::npos) << said;
  // The first and the last match are at the same place, so two failed writes gave one message.
  EXPECT_EQ(said.find("cannot be written"), said.rfind("cannot be written")) << "once per run of failures";
}

}  // namespace
