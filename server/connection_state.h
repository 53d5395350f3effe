// What the server remembers of each connection: the agent and user its
// SetAgent named. Kept by interpreter id, and valid only while that
// interpreter still evaluates in the environment SetAgent gave it (an id
// reused by a later connection does not inherit the record).
#pragma once

#include "lang/values/env.h"

#include <cstdint>
#include <string>

struct qn_interpreter;

struct connection_info {
  std::uint32_t id = 0;
  std::string agent;
  std::string user;
};

// Records the agent of the calling task's connection.
void remember_agent(qn_interpreter* qni, qnisp_env* env, const std::string& agent, const std::string& user);
// The calling task's connection as far as it is known (id 0: none).
connection_info current_connection();

// A request being answered, for the log's count of requests answered at
// once over all connections (tasks answer them in turns; a delayed or
// file-reading request lets others begin).
class ActiveRequest {
 public:
  ActiveRequest() { ++count_; }
  ~ActiveRequest() { --count_; }
  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;
  static int count() { return count_; }

 private:
  static int count_;
};

// Batches open on the calling task: forms inside a batch are logged with
// it, not alone.
class BatchScope {
 public:
  BatchScope();
  ~BatchScope();
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  static bool inside();
};
