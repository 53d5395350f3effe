// The one way this program starts other processes. Shell command lines run
// through /bin/sh -c; programs are started from an argument vector with no
// shell in between. Tests install a launcher of their own (a recorder)
// wherever running a real program would be wrong.
#pragma once

#include <string>
#include <vector>

struct launch_result {
  int status = -1;    // the child's exit status, or -1 when it could not be run
  std::string out;    // what it wrote on its standard output (when captured)
  std::string err;    // what it wrote on its standard error (when captured)
};

class process_launcher {
 public:
  virtual ~process_launcher() = default;
  // Runs the command line with /bin/sh -c and waits for it. With capture
  // its standard output and error are read at the same time until both
  // end (a child that fills one pipe cannot stall on it); without, it
  // shares this process's standard streams.
  virtual launch_result run_shell(const std::string& command, bool capture) = 0;
  // Starts the program named by argv[0] (looked up on PATH) with the
  // vector, standard input from /dev/null, and does not wait. The process
  // number, or -1 with errno telling why.
  virtual int start(const std::vector<std::string>& argv) = 0;
  // Starts the program with its standard input and output on the two
  // descriptors given (closed here after the start). The process number,
  // or -1.
  virtual int start_piped(const std::vector<std::string>& argv, int child_in, int child_out) = 0;
};

// The launcher in use: the system's, unless a test replaced it.
process_launcher& launcher();
// Replaces the launcher (null puts the system's back).
void set_launcher(process_launcher* replacement);
// The launcher that really starts processes.
process_launcher& system_launcher();

// The words of a command line cut at blanks and tabs.
std::vector<std::string> split_words(const std::string& line);
