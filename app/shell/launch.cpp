/*
 * Turns the argument list into a launch_request and works out the two machine-dependent figures of
 * a start. parse_launch goes through the words once and leaves at the first bad one with a request
 * in mode fail, so the caller tests the mode before it uses any other field. The memory and port
 * functions keep no state.
 */
#include "app/shell/launch.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>

namespace {

bool is_mode_word(const char* word) {
  return std::strcmp(word, "v") == 0 || std::strcmp(word, "i") == 0 || std::strcmp(word, "o") == 0;
}

launch_request failure(std::string message) {
  launch_request r;
  r.mode = launch_mode::fail;
  r.message = std::move(message);
  r.exit_status = 1;
  return r;
}

}  // namespace

bool parse_server_url(const std::string& url, std::string* host, int* port) {
  const std::string scheme = "qnp://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || rest.find('/') != std::string::npos) return false;
  std::string digits = rest.substr(colon + 1);
  // Five digits at most keep std::stoi within int; 99999 still gets here and is refused by the
  // range test below.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int value = std::stoi(digits);
  if (value <= 0 || value > 65535) return false;
  for (char c : rest.substr(0, colon))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  *host = rest.substr(0, colon);
  *port = value;
  return true;
}

std::string server_base_url(const launch_request& request) {
  return "qnp://" + request.server_host + ":" + std::to_string(request.server_port);
}

launch_request parse_launch(int argc, char** argv) {
  launch_request r;
  int i = 1;
  // A mode word counts only as the first argument; later on, "v" is treated like any other word.
  if (i < argc && is_mode_word(argv[i])) {
    if (std::strcmp(argv[i], "v") != 0) {
      r.mode = argv[i][0] == 'i' ? launch_mode::send : launch_mode::send_and_print;
      if (argc < 3) return failure("too few argment\n");
      r.files.emplace_back(argv[2]);
      return r;
    }
    ++i;
  }
  for (; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--no-control-port") {
      r.control_port = false;
      continue;
    }
    if (word == "--server") {
      if (i + 1 >= argc) return failure("too few argment\n");
      if (!parse_server_url(argv[i + 1], &r.server_host, &r.server_port))
        return failure("invalid argment " + std::string(argv[i + 1]) + "\n");
      ++i;
      continue;
    }
    // A document to open is a file of QN forms; any other word is not an
    // argument of this program.
    bool document = word.size() > 3 && word.compare(word.size() - 3, 3, ".qn") == 0;
    // A name ending in ".qn" is taken even when no such file exists, while any other word must
    // name something readable.
    if (!document && access(argv[i], R_OK) != 0) return failure("invalid argment " + word + "\n");
    r.files.push_back(word);
  }
  return r;
}

std::int64_t memory_budget(std::int64_t physical) {
  float r = static_cast<float>(physical);
  // The amount held back grows with the memory but stays below 512 MiB: for 1 GiB the factor is
  // about 0.73, so some 373 MiB are held back and 651 MiB remain.
  float spent = 536870912.0f * (1.0f - std::exp(-r / 822083584.0f));
  return static_cast<std::int64_t>(r - spent);
}

std::int64_t machine_memory_budget() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  // When sysconf cannot tell, the budget is that of a 1 GiB machine.
  if (pages <= 0 || size <= 0) return memory_budget(std::int64_t{1} << 30);
  return memory_budget(static_cast<std::int64_t>(pages) * size);
}

int control_port_first(std::uint32_t clock_seconds) {
  // The remainder is 0 to 897, so a first port lies in 9102 to 9999; clock 1000 gives 9204. Port
  // 10000 is reached only by stepping on from 9999.
  int port = kControlPortBase + static_cast<int>(clock_seconds % kControlPortSpread);
  return port > kControlPortTop ? kControlPortBase : port;
}

int control_port_next(int port) { return port + 1 > kControlPortTop ? kControlPortBase : port + 1; }
