// The command line of keldar-dataserver.
#pragma once

#include <string>

constexpr int kMaxDelaySec = 60;
constexpr int kMaxThroughput = 1 << 30;

struct dataserver_options {
  std::string catalogue;
  int port = 0;
  std::string port_file;
  std::string log_file;
  std::string bind_address = "127.0.0.1";
  int delay_sec = 0;
  // A second port listened on too (0: none), for lumps on another port.
  int extra_port = 0;
  // The metadata namespace the queries' qualifiers must name.
  std::string metadata_namespace;
  bool info_fail = false;
  // Tile answers wait their size / throughput seconds (0: no wait).
  int throughput = 0;
};

// Reads the options; false with a message in *error for a bad command line.
bool parse_dataserver_options(int argc, char** argv, dataserver_options* out, std::string* error);
extern const char* const kDataserverUsage;

// Writes the port into the file through a temporary file and a rename, so
// a reader never sees part of it; false on failure.
bool write_port_file(const std::string& path, int port);
