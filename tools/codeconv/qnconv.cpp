// qnconv -f ENC -t ENC [file]: converts text between the code managers'
// encodings through internal strings, reading standard input when no file
// is given. Encodings are named as iconv names them (SJIS, EUC-JP, UTF8,
// UTF-16LE, ...), and INTERNAL names the internal code manager. A
// character the target cannot carry is written "&Cx%x;". Input the source
// cannot decode is dropped, counted on standard error and makes the exit
// status 1, as with iconv. The text is converted a chunk at a time, so any
// length of input takes the same small memory.
#include "runtime/charcode/code_manager.h"
#include "tools/codeconv/encoding_names.h"
#include "tools/codeconv/stream_convert.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

void print_usage(std::FILE* to) {
  std::fputs("usage: qnconv -f ENCODING -t ENCODING [FILE]\n"
             "Converts FILE (standard input when none or \"-\") from one encoding to another\n"
             "onto standard output. A character the target cannot carry is written &Cx...;.\n"
             "Input the source encoding cannot decode is left out and counted on standard\n"
             "error, and the exit status is then 1.\n"
             "Encodings, each followed by the other names it is known by:\n",
             to);
  std::fputs(encoding_names_help(), to);
}

int usage_error() {
  print_usage(stderr);
  return 1;
}

const code_manager* named_encoding(const char* name) {
  const encoding_lookup found = find_encoding(name);
  if (found.cm != nullptr) return found.cm;
  if (found.refusal != nullptr) {
    std::fprintf(stderr, "qnconv: %s %s\n", name, found.refusal);
  } else {
    std::fprintf(stderr, "qnconv: unknown encoding %s (qnconv --help lists the encodings)\n", name);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  init_longchar();
  const char* from = nullptr;
  const char* to = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      print_usage(stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      from = argv[++i];
    } else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      to = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      return usage_error();
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return usage_error();
    }
  }
  if (from == nullptr || to == nullptr) return usage_error();
  const code_manager* source = named_encoding(from);
  if (source == nullptr) return 1;
  const code_manager* target = named_encoding(to);
  if (target == nullptr) return 1;

  std::FILE* in = stdin;
  if (path != nullptr && std::strcmp(path, "-") != 0) {
    in = std::fopen(path, "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "qnconv: cannot open %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  }
  const convert_result result = convert_stream(source, target, in, stdout);
  if (in != stdin) std::fclose(in);
  if (!result.read_ok) {
    std::fprintf(stderr, "qnconv: read error: %s\n", std::strerror(errno));
    return 1;
  }
  if (!result.write_ok) {
    std::fprintf(stderr, "qnconv: write error: %s\n", std::strerror(errno));
    return 1;
  }
  if (result.undecodable > 0) {
    std::fprintf(stderr, "qnconv: %" PRIu64 " byte sequence%s of the input could not be read as %s and %s left out\n",
                 result.undecodable, result.undecodable == 1 ? "" : "s", from,
                 result.undecodable == 1 ? "was" : "were");
    return 1;
  }
  return 0;
}
