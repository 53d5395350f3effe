// The stand-in data server: its catalogue, request log and routing table,
// and the environments its connections evaluate in.
//
// A connection starts in the base environment (the protocol forms and the
// pure builtins); SetAgent moves it into a child of its agent's
// environment, which adds Get, the batch List and, for "qzstd",
// MPRouting, for "qzpmd.get" pmd-status and pmd-query, for "qzpdbp"
// GetInfo. The base environment is a table without parent made only of
// these: no builtin that touches files, processes, interpreters, sessions
// or settings is bound anywhere a peer can reach.
#pragma once

#include "lang/values/env.h"
#include "server/catalogue_files.h"
#include "server/pmd_table.h"
#include "server/request_log.h"
#include "server/routing_table.h"

#include <cstdint>
#include <string>

// Most forms one batch (List) may carry.
constexpr int kMaxBatchForms = 512;
// Most object codes one GetInfo may ask for.
constexpr int kMaxInfoCodes = 20;
// Longest URL MPRouting takes.
constexpr std::size_t kMaxRouteUrl = 2048;

enum : std::uint32_t { kErrUndefinedAgent = 0x8004070C };

// The viewer's own default namespace text.
constexpr const char* kDefaultMetadataNamespace = "qnp://localhost:8080/qz_metadata";

struct data_server {
  catalogue_folder catalogue;
  request_log log;
  routing_table routes;
  qnisp_env* base_env = nullptr;
  // "qnp://ADDRESS:PORT" of the listener, put in place of kOriginToken in
  // the children indexes it serves (their URLs are absolute).
  std::string origin;
  // Seconds every Get, batch and routing answer waits before it is made
  // (0: none): lets tests see requests pile up behind a slow server.
  int reply_delay_sec = 0;
  // The lumps and their resources (pmd.qn), for the metadata agent.
  pmd_table pmd;
  // The metadata namespace every qualifier of a query must name.
  std::string metadata_namespace = kDefaultMetadataNamespace;
  // "qnp://ADDRESS:PORT" of the second listener (empty without one), put
  // in place of kExtraOriginToken in the lump lists; without a second
  // listener the first one's origin stands there.
  std::string extra_origin;
  // Every GetInfo answers an error value (for tests of the clients).
  bool info_fail = false;
  // Bytes a second the tile answers are given at (0: at once).
  int throughput = 0;
};

// Waits the server's reply delay (on the calling connection's task only).
void reply_delay();

constexpr const char* kOriginToken = "@ORIGIN@";
constexpr const char* kExtraOriginToken = "@EXTRA_ORIGIN@";

// Sets the server up over an opened catalogue (and log, when open): reads
// the routing table and builds the environments. Once, on a task, after
// the builtin library is up. An error text, or empty on success.
std::string init_data_server(data_server* server);
data_server* the_data_server();

// Adds one agent beside the server's own, its builtins bound by
// register_builtins in its environment (below the base one); before
// init_data_server.
void add_server_agent(const char* name, void (*register_builtins)(qnisp_env*));
// The environment of an agent by name, or null for an unknown agent.
qnisp_env* agent_env(const std::string& name);
// The names of the agents, in order.
const char* const* agent_names(int* count);

// Opens the listener on the address and port (0: a free one); the port
// bound, or a negative set-up result.
int open_data_server_listener(data_server* server, const std::string& bind_address, int port);
// The same for a second listener on another port, whose origin becomes
// the server's extra origin.
int open_extra_listener(data_server* server, const std::string& bind_address, int port);
