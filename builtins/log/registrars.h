// The registrars of the log builtins: SetLogPath in the library's order;
// SetLogCondition and GetLog bound by the log system's start-up.
#pragma once

#include "lang/values/env.h"

#include <functional>

void init_SetLogPath(qnisp_env* env);
// GetLog into env0, SetLogCondition into env1 (after init_log); brings
// the call locks up, under which shared log files are written.
void init_log_builtins(qnisp_env* env0, qnisp_env* env1);

// Relays over sessions and FetchLog in env1 (called by init_log_builtins).
void init_log_relay(qnisp_env* env1);
// FetchLog's pause before its next request: none after entries came, else
// from 1 s doubling up to 60 s after an error or an empty answer.
constexpr int kFetchLogMaxDelaySec = 60;
int next_fetch_delay(int current, bool got_entries);
// FetchLog's loop: runs `round` (the entries it brought, 0 for none or an
// error) and pauses as next_fetch_delay says; `rounds` times, or for ever
// when negative.
void run_fetch_log(const std::function<int()>& round, int rounds);

// The log agent this process serves to its peers once (ServeLog) runs:
// SetAgent for the agent "server", GetPrefixMode naming it for ".log"
// files with the method Get, and Log, which queues a relayed entry.
constexpr const char* kLogAgentName = "server";
constexpr const char* kLogAgentSuffix = ".log";
constexpr const char* kLogAgentMethod = "Get";
void serve_log_agent();
bool serving_log_agent();
// ServeLog in env1 (called by init_log_builtins).
void init_log_agent(qnisp_env* env1);
