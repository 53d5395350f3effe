// Sends a file over a socket stream, or receives one, and reports the
// throughput:
//
//   qnstream send HOST PORT FILE [--retry SECONDS]
//   qnstream recv HOST PORT FILE [--retry SECONDS]
//   qnstream accept PORT FILE
//
// HOST is a dotted IPv4 address or a host name for the resolver. send
// connects and writes the file; recv connects and stores what the peer
// sends until it closes; accept listens on PORT and stores what the first
// peer sends. recv and accept create FILE before they connect or listen,
// so an output that cannot be written fails before any peer is met. --retry
// keeps trying a refused connect for that long (a peer still starting),
// pausing between attempts and reporting each on standard error. A
// transfer that fails, a connection the peer resets among them, exits 1.
#include "app/application.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tools/streamcopy/transfer.h"
#include "tools/tool_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void usage(const char* problem = nullptr) {
  if (problem != nullptr) std::fprintf(stderr, "qnstream: %s\n", problem);
  std::fprintf(stderr,
               "usage: qnstream send HOST PORT FILE [--retry SECONDS]\n"
               "       qnstream recv HOST PORT FILE [--retry SECONDS]\n"
               "       qnstream accept PORT FILE\n");
  std::exit(2);
}

int port_of(const char* text) {
  std::int64_t port = 0;
  if (!parse_integer_argument(text, 1, 65535, &port)) usage("PORT is a whole number from 1 to 65535");
  return static_cast<int>(port);
}

transfer_job parse(int argc, char** argv) {
  transfer_job job;
  if (argc < 2) usage();
  int next = 2;
  if (std::strcmp(argv[1], "send") == 0 || std::strcmp(argv[1], "recv") == 0) {
    if (argc < 5) usage();
    job.mode = argv[1][0] == 's' ? transfer_mode::send : transfer_mode::receive;
    job.host = argv[2];
    job.port = port_of(argv[3]);
    job.path = argv[4];
    next = 5;
  } else if (std::strcmp(argv[1], "accept") == 0) {
    if (argc < 4) usage();
    job.mode = transfer_mode::accept;
    job.port = port_of(argv[2]);
    job.path = argv[3];
    next = 4;
  } else {
    usage();
  }
  for (; next < argc; ++next) {
    if (std::strcmp(argv[next], "--retry") == 0 && next + 1 < argc) {
      if (job.mode == transfer_mode::accept) usage("--retry is for send and recv");
      if (!parse_number_argument(argv[++next], 0, 24 * 3600, &job.retry_seconds))
        usage("--retry takes a number of seconds from 0 to 86400");
    } else {
      usage();
    }
  }
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  transfer_job job = parse(argc, argv);
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  start_transfer(&job);
  loop.run_until([&] { return job.finished; }, static_cast<platform::Nanos>(24.0 * 3600 * 1e9));
  if (!job.finished) return 1;
  return job.succeeded ? 0 : 1;
}
