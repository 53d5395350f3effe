// The registrars of the log builtins: SetLogPath in the library's order;
// SetLogCondition and GetLog bound by the log system's start-up.
#pragma once

#include "lang/values/env.h"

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
