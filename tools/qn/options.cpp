#include "tools/qn/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: qn --read [FILE] [--form list|xml|html] [--indent] [--count N] [--reader-flags N]\n"
               "          [--encoding ENC]\n"
               "  --read   reads QN text from FILE (standard input without one) and prints each\n"
               "           datum on a line of its own\n"
               "  --form   the printed form: list (S-expressions, the default), xml or html\n"
               "  --indent indents nested lists and elements\n"
               "  --count  stops after the first N data (the rest of the input is not read)\n"
               "  --reader-flags  the reader flags to read with (default 0x0C)\n"
               "  --encoding  the encoding of input and output (default UTF-8; also ASCII,\n"
               "           SHIFT_JIS, JIS, EUC-JP, UTF-16, UCS-4, Internal)\n");
  std::exit(2);
}

}  // namespace

qn_options parse_options(int argc, char** argv) {
  qn_options o;
  bool mode_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (std::strcmp(a, "--read") == 0) {
      o.mode = qn_mode::read;
      mode_given = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') o.path = argv[++i];
    } else if (std::strcmp(a, "--form") == 0) {
      const char* f = value();
      if (std::strcmp(f, "list") == 0) {
        o.form = qn_form::list;
      } else if (std::strcmp(f, "xml") == 0) {
        o.form = qn_form::xml;
      } else if (std::strcmp(f, "html") == 0) {
        o.form = qn_form::html;
      } else {
        usage();
      }
    } else if (std::strcmp(a, "--indent") == 0) {
      o.indent = true;
    } else if (std::strcmp(a, "--count") == 0) {
      o.count = std::strtoll(value(), nullptr, 10);
    } else if (std::strcmp(a, "--encoding") == 0) {
      o.encoding = value();
    } else if (std::strcmp(a, "--reader-flags") == 0) {
      o.reader_flags = static_cast<std::uint32_t>(std::strtoul(value(), nullptr, 0));
    } else {
      usage();
    }
  }
  if (!mode_given) usage();
  return o;
}
