// The command line of qn.
#pragma once

#include <cstdint>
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

// Parses argv; prints the usage and exits with 2 on a mistake.
qn_options parse_options(int argc, char** argv);
