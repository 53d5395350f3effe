// qnconv -f ENC -t ENC [file]: converts text between the code managers'
// encodings through internal strings, reading standard input when no file
// is given. Encodings are named as iconv names them: ASCII, SHIFT_JIS,
// ISO-2022-JP, EUC-JP, UTF-8, UTF-16, UCS-4, and INTERNAL for the internal
// code manager. A character the target cannot carry is written "&Cx%x;".
// The text is converted a chunk at a time, so any length of input takes
// the same small memory.
#include "runtime/charcode/code_manager.h"
#include "tools/codeconv/stream_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const code_manager* find_encoding(const char* name) {
  if (strcasecmp(name, "ISO-2022-JP") == 0) return &jis_cm;
  if (strcasecmp(name, "INTERNAL") == 0) return &int_cm;
  return search_cm(name);
}

int usage() {
  std::fputs("usage: qnconv -f ENCODING -t ENCODING [file]\n"
             "encodings: ASCII SHIFT_JIS ISO-2022-JP EUC-JP UTF-8 UTF-16 UCS-4 INTERNAL\n",
             stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  init_longchar();
  const char* from = nullptr;
  const char* to = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      from = argv[++i];
    } else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      to = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      return usage();
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (from == nullptr || to == nullptr) return usage();
  const code_manager* source = find_encoding(from);
  const code_manager* target = find_encoding(to);
  if (source == nullptr || target == nullptr) {
    std::fprintf(stderr, "qnconv: unknown encoding %s\n", source == nullptr ? from : to);
    return 1;
  }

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
  return 0;
}
