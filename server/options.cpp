/*
 * Reads the server's command line into a dataserver_options and publishes the chosen port in a
 * file. Parsing is one pass from left to right: each argument is split into a name and a value,
 * then checked and stored. The first bad one ends the pass with a message, and fields stored
 * before it keep their new values. Numeric options share one range-checking helper.
 */
#include "server/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char* const kDataserverUsage =
    "usage: keldar-dataserver --catalogue DIR [--port N] [--port-file FILE] [--log FILE] [--bind ADDRESS]\n"
    "                         [--delay SECONDS] [--extra-port N] [--namespace TEXT] [--info-fail]\n"
    "                         [--throughput BYTES_PER_SECOND]\n";

namespace {

// Refuses empty text (end stays at text) and trailing characters: "80x" stops at 'x'. A number too
// big for long comes back from strtol as LONG_MAX, which the limit catches before the cast to int.
bool read_number(const char* text, long limit, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || value < 0 || value > limit) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool parse_dataserver_options(int argc, char** argv, dataserver_options* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    std::size_t equals = name.find('=');
    // Splits at the first '=', so "--log=a=b" gives the value "a=b".
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (name == "--catalogue" || name == "--port" || name == "--port-file" || name == "--log" ||
               name == "--bind" || name == "--delay" || name == "--extra-port" || name == "--namespace" ||
               name == "--throughput") {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (name == "--info-fail") {
      // Tests for the '=' and not for an empty value, so "--info-fail=" is refused too.
      if (equals != std::string::npos) {
        *error = "--info-fail takes no value";
        return false;
      }
      out->info_fail = true;
      continue;
    }
    if (name == "--catalogue") out->catalogue = value;
    else if (name == "--port-file") out->port_file = value;
    else if (name == "--log") out->log_file = value;
    else if (name == "--bind") out->bind_address = value;
    else if (name == "--namespace") out->metadata_namespace = value;
    else if (name == "--extra-port") {
      // Zero is refused because extra_port uses it for "none"; --port accepts it.
      if (!read_number(value.c_str(), 65535, &out->extra_port) || out->extra_port == 0) {
        *error = "invalid extra port: " + value;
        return false;
      }
    }
    else if (name == "--port") {
      if (!read_number(value.c_str(), 65535, &out->port)) {
        *error = "invalid port: " + value;
        return false;
      }
    } else if (name == "--throughput") {
      if (!read_number(value.c_str(), kMaxThroughput, &out->throughput) || out->throughput == 0) {
        *error = "invalid throughput (1 to " + std::to_string(kMaxThroughput) + " bytes a second): " + value;
        return false;
      }
    } else if (name == "--delay") {
      if (!read_number(value.c_str(), kMaxDelaySec, &out->delay_sec)) {
        *error = "invalid delay (0 to " + std::to_string(kMaxDelaySec) + " seconds): " + value;
        return false;
      }
    } else {
      *error = "unknown option: " + name;
      return false;
    }
  }
  if (out->catalogue.empty()) {
    *error = "--catalogue is required";
    return false;
  }
  return true;
}

bool write_port_file(const std::string& path, int port) {
  // Staying beside the target keeps the rename within one directory, and the process id keeps two
  // servers from sharing a temporary file.
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  bool written = std::fprintf(file, "%d\n", port) > 0;
  // fclose stands first so that it runs even after a failed fprintf; buffered text may fail to
  // reach the disk only at this point.
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
