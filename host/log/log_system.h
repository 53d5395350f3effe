// The log system: every report of the program becomes an entry on a
// bounded queue (log_printf never waits for output); one low-priority log
// task tests each entry against the conditions QN code has set and runs
// their actions. Without a condition entries are dropped unseen.
#pragma once

#include "host/log/log_condition.h"

#include <cstdint>
#include <string>
#include <vector>

struct qnisp_env;
struct qn_sexp;

constexpr int kLogQueueLimit = 1000;
constexpr int kLogWaitQueueLimit = 4000;
constexpr int kGetLogBatch = 2000;

// Start-up, once, on a task: the queue, the handler behind log_printf, the
// level and layer names in env0 and the log task.
void init_log(qnisp_env* env0, qnisp_env* env1);
bool log_system_started();

// Queues an entry made here (time, site and agent filled in).
void queue_log_entry(int level, int layer, const char* text);
// Queues an entry as it stands (one fetched from elsewhere). Drops the
// oldest entry when the queue is full, with the overflow line.
void queue_log_entry(log_entry entry);

// Relays go to log servers over sessions, which the builtin library
// brings: until it installs its sender, relay actions are refused.
using log_relay_sender = void (*)(const std::string& url, const log_entry& entry);
void set_log_relay(log_relay_sender sender);
bool log_relay_available();

// Replaces the conditions (under the log lock).
void set_log_conditions(std::vector<log_condition> conditions);
std::size_t log_condition_count();
// One condition without tests saving every field to the path, rotated at
// size bytes over count files.
void set_log_path(const std::string& path, std::int32_t size, std::int32_t count);

// The agent name own entries carry.
void set_log_agent_name(const std::string& name);

// Runs the conditions over one entry, as the log task does.
void process_log_entry(log_entry& entry);
// Processes every queued entry now and closes the log files: at the end
// of a program, whose log task may not run again.
void drain_log();

// Takes out up to kGetLogBatch waiting entries meant for a caller at that
// peer address (network order; `local` for a caller in this process).
// Entries queued by a wait action without address and mask serve loopback
// and local callers only.
std::vector<log_entry> take_waiting_log_entries(std::uint32_t peer, bool local);
std::size_t waiting_log_entry_count();
