// One transfer of the qnstream tool, run as a task.
#pragma once

#include <cstdint>

enum class transfer_mode { send, receive, accept };

struct transfer_job {
  transfer_mode mode = transfer_mode::send;
  const char* host = nullptr;
  int port = 0;
  const char* path = nullptr;
  double retry_seconds = 0;
  // Set by the task.
  bool finished = false;
  bool succeeded = false;
  std::int64_t bytes = 0;
  double seconds = 0;
};

// Starts the task that brings up the streams and runs the job.
void start_transfer(transfer_job* job);
