/*
 * Turns the words after qn into a qn_options for the reading mode and maps encoding names to code
 * managers. parse_options goes through argv once, left to right, and hands each mistake to usage,
 * which ends the process, so a value that is returned has passed the checks. Both encoding
 * functions go by the one table of names. qn_encoding_known only compares strings and can run
 * before the runtime is up, while qn_encoding_cm is for later, when the managers exist.
 */
#include "tools/qn/options.h"

#include "runtime/charcode/code_manager.h"
#include "tools/tool_args.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The names of the encodings, as the usage lists them.
const char* const kEncodings[] = {"ASCII", "SHIFT_JIS", "SHIFT-JIS", "JIS", "EUC-JP",
                                  "UTF-8", "UTF-16",    "UCS-4",     "Internal"};

// Does not return, and the checks in parse_options rely on that: none of them has a way on after a
// mistake. Without a problem only the usage text is printed.
[[noreturn]] void usage(const char* problem = nullptr, const char* what = nullptr) {
  if (problem != nullptr) std::fprintf(stderr, "qn: %s%s%s\n", problem, what != nullptr ? ": " : "", what != nullptr ? what : "");
  print_usage(stderr);
  std::exit(2);
}

}  // namespace

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: qn FILE [ARG...] [/ ARG...]\n"
      "       qn -e TEXT [ARG...] [/ ARG...]\n"
      "       qn\n"
      "       qn --read [FILE] [--form list|xml|html] [--indent] [--count N] [--reader-flags N]\n"
      "                 [--encoding ENC]\n"
      "       qn -h | --help\n"
      "  FILE     evaluates every form of the script FILE in turn and prints each value on a\n"
      "           line of its own; the script is read as Shift-JIS unless it starts with a\n"
      "           declaration such as <?qn encoding=\"UTF-8\"?>\n"
      "  -e TEXT  the same for the forms of TEXT, taken in the code set of the locale\n"
      "  (none)   the same for the forms on standard input, read in the code set of the\n"
      "           locale; on a terminal, the stdio interpreter prompts N> (N the lists still\n"
      "           open), answers each form in a <Result> line while other tasks run, and\n"
      "           ends with (Exit) or the end of the input\n"
      "  ARG      the script's arguments: (Arg 1), (Arg 2) ... are those after the \"/\"\n"
      "           marker, (Arg 0) is the marker itself, (Arg -1), (Arg -2) ... are those\n"
      "           before it\n"
      "  A script exits with status 1 when a top-level form gave an error value (its value\n"
      "  is printed all the same), 2 when it cannot be opened, 0 otherwise; qn waits for\n"
      "  the interpreters a script opened (listeners, connections) to close.\n"
      "  Standard input and output are in the code set of the locale (UTF-8 under\n"
      "  C.UTF-8, Shift-JIS under a Shift-JIS locale, Shift-JIS where the locale names\n"
      "  none of UTF-8, Shift-JIS and EUC-JP).\n"
      "  --read   reads QN text from FILE (standard input without one) and prints each\n"
      "           datum on a line of its own; exit status 1 when a datum is a read error\n"
      "  --form   the printed form: list (S-expressions, the default), xml or html\n"
      "  --indent indents nested lists and elements\n"
      "  --count  stops after the first N data, N a whole number of 0 or more (the rest of\n"
      "           the input is not read)\n"
      "  --reader-flags  the reader flags to read with (default 0x0C): 0x01 count only the\n"
      "           line breaks that end atoms, 0x04 drop line breaks and 0x08 blanks between\n"
      "           words, 0x10 HTML mode, 0x20 plain parentheses, 0x20000 S-expressions\n"
      "  --encoding  the encoding of input and output (default UTF-8; also ASCII,\n"
      "           SHIFT_JIS, JIS, EUC-JP, UTF-16, UCS-4, Internal)\n",
      out);
}

// The help word must stand alone. `qn --help x` is not help: it ends in parse_options as an
// unknown option, with status 2.
bool wants_help(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

qn_options parse_options(int argc, char** argv) {
  qn_options o;
  bool mode_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Takes the next word whatever it looks like, even one that starts with a dash, and moves i so
    // that the loop does not read it again as an option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (std::strcmp(a, "--read") == 0) {
      o.mode = qn_mode::read;
      mode_given = true;
      // FILE is recognised only right behind --read. In `--read --indent` the dash leaves the path
      // empty, which means standard input; in `--read --indent a` the word a is an unknown option.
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
        usage("--form takes list, xml or html", f);
      }
    } else if (std::strcmp(a, "--indent") == 0) {
      o.indent = true;
    } else if (std::strcmp(a, "--count") == 0) {
      const char* text = value();
      // The lower bound of 0 keeps -1, which stands for all data, out of reach of the command
      // line. A count of 0 is valid and prints nothing.
      if (!parse_integer_argument(text, 0, INT64_MAX, &o.count)) usage("--count takes a whole number of 0 or more", text);
    } else if (std::strcmp(a, "--encoding") == 0) {
      o.encoding = value();
      if (!qn_encoding_known(o.encoding)) usage("unknown encoding", o.encoding.c_str());
    } else if (std::strcmp(a, "--reader-flags") == 0) {
      const char* text = value();
      std::int64_t flags = 0;
      // The upper bound makes the cast to 32 bits lossless. The mask is tested only after a
      // successful parse; a value of 2, for example, leaves a bit outside it and is refused.
      if (!parse_integer_argument(text, 0, UINT32_MAX, &flags, true) ||
          (static_cast<std::uint32_t>(flags) & ~kQnReaderFlagsAllowed) != 0)
        usage("--reader-flags takes a number made of the flags listed below", text);
      o.reader_flags = static_cast<std::uint32_t>(flags);
    } else {
      usage("unknown option", a);
    }
  }
  // A flag of its own is needed because o.mode already starts as read: `qn --indent` would
  // otherwise pass as a reading command line.
  if (!mode_given) usage();
  struct stat info;
  // A failing stat is let through here; a missing file is reported when run_read opens it.
  if (!o.path.empty() && stat(o.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    usage("FILE is a directory", o.path.c_str());
  return o;
}

bool qn_encoding_known(const std::string& name) {
  for (const char* known : kEncodings)
    if (strcasecmp(known, name.c_str()) == 0) return true;
  return false;
}

code_manager* qn_encoding_cm(const std::string& name) {
  // The table decides first, so a name missing from it gives null without the registry being
  // asked.
  if (!qn_encoding_known(name)) return nullptr;
  if (strcasecmp(name.c_str(), "Internal") == 0) return &int_cm;
  return search_cm(name.c_str());
}
