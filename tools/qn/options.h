// The command line of qn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class qn_mode { read };

enum class qn_form { list, xml, html };

struct qn_options {
  qn_mode mode = qn_mode::read;
  std::string path;      // empty: standard input
  qn_form form = qn_form::list;
  bool indent = false;
  std::int64_t count = -1;  // data to print; -1: all
  std::uint32_t reader_flags = 0x0C;
  std::string encoding = "UTF-8";  // of the input and the output
};

// The usage of every form of the command line.
void print_usage(std::FILE* out);
// Whether the command line is `qn -h` or `qn --help`.
bool wants_help(int argc, char** argv);

// Parses argv; prints what is wrong and the usage, and exits with 2, on a
// mistake: an unknown option or encoding, a count that is not a whole
// number of at least 0, reader flags outside kQnReaderFlagsAllowed, a FILE
// that is a directory.
qn_options parse_options(int argc, char** argv);

// The reader flags a command line may set: lines, blanks, HTML mode,
// plain parentheses and the S-expression level. The others are the
// reader's own bookkeeping (a closed input, a busy context, a kept
// stream), which would stop or hang the read.
constexpr std::uint32_t kQnReaderFlagsAllowed = 0x01 | 0x04 | 0x08 | 0x10 | 0x20 | 0x20000;

struct code_manager;
// The code manager of an encoding name as the options accept it (case
// ignored; "Internal" included, which the registry's search does not
// find); null for an unknown name. Needs the code managers set up.
code_manager* qn_encoding_cm(const std::string& name);
// Whether the name is one of the encodings qn knows.
bool qn_encoding_known(const std::string& name);
