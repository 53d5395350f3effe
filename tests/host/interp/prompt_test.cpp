// Prompts of a stdio interpreter: on a terminal (a pseudo-terminal here)
// "0>" before each form and the depth of the open lists before each
// further line of a form; none when standard input is not a terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string stdio_script(const std::string& before = "") {
  char path[] = "/tmp/interp-prompt-XXXXXX";
  int fd = mkstemp(path);
  // qn prints the value of each form of its script: this one's is known.
  std::string text = before + "(Sequence () (OpenInterpreter \"stdio\" ()) (quote script-end))\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

// Reads what arrives within `ms` milliseconds, or until `until` has come.
std::string read_for(int fd, int ms, const std::string& until = "") {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

// The script's own value, which qn prints once the script has run.
const char kScriptEnd[] = "^script-end";

// Only what the program wrote: the terminal echoes the input lines.
std::string without(std::string text, const std::string& echoed) {
  for (std::size_t at; (at = text.find(echoed)) != std::string::npos;) text.erase(at, echoed.size());
  return text;
}

TEST(Prompts, OnATerminalTheyShowTheDepthOfTheForm) {
  std::string script = stdio_script();
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(QN_TOOL, "qn", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct step {
    const char* line;
    const char* until;  // what the program writes before it waits again
  };
  const step steps[] = {
      {nullptr, "0>"},
      {"(+ 1 2)\n", "</Result>\r\n0>"},
      {"(list 1\n", "1>"},
      {"(list 2\n", "2>"},
      {"3))\n", "</Result>\r\n0>"},
      {"7 (list\n", "1>"},
      {"8)\n", "</Result>\r\n0>"},
  };
  std::string transcript;
  for (const step& s : steps) {
    if (s.line != nullptr) {
      ASSERT_EQ(write(master, s.line, std::string(s.line).size()), static_cast<ssize_t>(std::string(s.line).size()));
    }
    std::string got = read_for(master, 5000, s.until);
    if (s.line != nullptr) {
      std::string echoed(s.line);
      echoed.back() = '\r';
      got = without(got, echoed + "\n");
    }
    transcript += got;
  }
  transcript = without(without(transcript, std::string(kScriptEnd) + "\r\n"), kScriptEnd);
  const char exit_line[] = "(Exit)\n";
  write(master, exit_line, sizeof exit_line - 1);
  read_for(master, 2000);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  unlink(script.c_str());
  // Diagnostics of the program (standard error shares the terminal) are
  // left out; prompts and replies in their order remain.
  std::string shown;
  for (std::size_t at = 0; at < transcript.size();) {
    std::size_t end = transcript.find('\n', at);
    std::string line = transcript.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.find("!!!") == std::string::npos) shown += line;
    at = end == std::string::npos ? transcript.size() : end + 1;
  }
  EXPECT_EQ(shown,
            "0><Result> 1 3</Result>\r\n0>1>2><Result> 2 (1 (2 3))</Result>\r\n0><Result> 5 7</Result>\r\n0>1>"
            "<Result> 5 (8)</Result>\r\n0>");
}

// While the terminal interpreter waits for a line, the other tasks run: a
// thread's print appears before anything is typed.
TEST(Prompts, OtherTasksRunWhileTheTerminalWaits) {
  std::string script = stdio_script("(Thread (Sequence () (Sleep 1) (PrintStd \"tick\")))\n");
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(QN_TOOL, "qn", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string waited = read_for(master, 5000, "tick");
  EXPECT_NE(waited.find("tick"), std::string::npos) << waited;
  EXPECT_EQ(waited.find("Heavy"), std::string::npos) << waited;
  const char line[] = "(+ 1 2)\n";
  ASSERT_EQ(write(master, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
  std::string reply = read_for(master, 5000, "</Result>");
  EXPECT_NE(reply.find("<Result> 1 3</Result>"), std::string::npos) << reply;
  const char exit_line[] = "(Exit)\n";
  write(master, exit_line, sizeof exit_line - 1);
  read_for(master, 2000);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  unlink(script.c_str());
}

TEST(Prompts, NoneWhenStandardInputIsNoTerminal) {
  std::string script = stdio_script();
  std::string command = "printf '(+ 1 2)\\n(list 1\\n2)\\n' | " + std::string(QN_TOOL) + " " + script + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
  pclose(p);
  output = without(output, std::string(kScriptEnd) + "\n");
  unlink(script.c_str());
  EXPECT_EQ(output.rfind("<Result> 1 3</Result>\n<Result> 2 (1 2)</Result>\n", 0), 0u) << output;
  EXPECT_EQ(output.find("0>"), std::string::npos) << output;
  EXPECT_EQ(output.find("1>"), std::string::npos) << output;
}

}  // namespace
