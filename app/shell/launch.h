// What the command line asks of the program, and the figures the launch
// decides from the machine: the memory budget and the control port's first
// port.
//
//   keldar [v] [--server qnp://HOST:PORT/] [--no-control-port] [FILE.qn...]
//   keldar i FILE | keldar o FILE                        the client modes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class launch_mode { viewer, send, send_and_print, fail };

struct launch_request {
  launch_mode mode = launch_mode::viewer;
  // The data server the default world-map and metadata URLs name.
  std::string server_host = "127.0.0.1";
  int server_port = 8080;
  // Viewer: the documents to open; client modes: the one file to send.
  std::vector<std::string> files;
  // --no-control-port: the viewer opens no control port.
  bool control_port = true;
  // fail: the message for standard error and the exit status.
  std::string message;
  int exit_status = 0;
};

launch_request parse_launch(int argc, char** argv);

// "qnp://HOST:PORT/": the host and port; false for anything else.
bool parse_server_url(const std::string& url, std::string* host, int* port);
// The server's base URL "qnp://HOST:PORT".
std::string server_base_url(const launch_request& request);

// The memory budget for `physical` bytes of memory: physical - 2^29 * (1 -
// e^(-physical / (49 * 2^24))), the exponential in single precision.
std::int64_t memory_budget(std::int64_t physical);
// The same for this machine's physical memory.
std::int64_t machine_memory_budget();

// The control port's first port at runtime clock t, and the port tried
// after `port` failed: 9102 + t mod 898, past 10000 back to 9102.
constexpr int kControlPortBase = 9102;
constexpr int kControlPortSpread = 898;
constexpr int kControlPortTop = 10000;
int control_port_first(std::uint32_t clock_seconds);
int control_port_next(int port);
