// The agents of the HTTP agent: each answers the requests for one path,
// by evaluating them in its environment (id 0) or on the interpreter it
// keeps connected to its server (a positive id; negative while it is not
// connected). The list and the agents' owner words are guarded by ha_lock;
// an agent is held by one task at a time while it is being connected.
//
// Only the program registers agents (add_http_agent, from C++); nothing a
// peer sends adds, changes or removes one.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <string>

struct SEM;

inline constexpr int kLockNumberHttpAgent = 405;
inline constexpr int kHttpAgentTickSec = 10;

struct http_agent {
  http_agent* next = nullptr;
  std::string path;
  std::int32_t id = -1;          // 0 local, negative not connected, else its connect interpreter
  qnisp_env* env = nullptr;      // local evaluation, and the remote interpreter's environment
  std::string server_url;        // empty: never connected
  qn_sexp* initial_forms = nullptr;  // the first is sent after connecting
  TID owner = nullptr;           // the task holding the agent, null when free
};

extern SEM* ha_lock;
extern http_agent* ha_root;

// ha_lock, the collector's root for the agents' values and the tick every
// kHttpAgentTickSec seconds that reconnects them. Once; later calls change
// nothing.
void init_http_agent_list();

// A new agent at the head of the list: with a server URL it starts
// unconnected (the tick or the first request connects it), without one it
// evaluates locally in env (Env0 when null).
http_agent* add_http_agent(const std::string& path, qnisp_env* env, const std::string& server_url,
                           qn_sexp* initial_forms);
// Unlinks and frees an agent no task holds; its interpreter is closed.
void remove_http_agent(http_agent* agent);

// Under ha_lock: the first agent whose path equals the request path or is
// followed in it by "?"; null when none.
http_agent* search_http_agent_list(const std::string& path);

// Takes the agent for the calling task. With try_only set and the agent
// held by another task: -1 at once; otherwise waits until it is free, then
// 0.
int lock_ha_access(http_agent* agent, bool try_only);
void unlock_ha_access(http_agent* agent);

// Connects the agent when it is not connected, holding it meanwhile.
void initialize_remote(http_agent* agent);
// The same for a caller that holds the agent already.
void _initialize_remote(http_agent* agent);

// The tick: every agent with a server URL that can be taken at once is
// connected when it is not, or when its interpreter is gone.
void tick_http_agent(std::intptr_t data);
