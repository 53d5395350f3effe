// Start-up of the stream layer.
#include "host/streams/stream_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

stream* s_stdin = nullptr;
stream* s_stdout = nullptr;
stream* s_stderr = nullptr;

void init_stream() {
  // Once per run; later calls change nothing.
  if (stream_lock != nullptr) return;
  i_new_lock(&stream_lock, kLockNumberStream);
  i_new_lock(&cq_lock, kLockNumberCloseQueue);
  if (std_cm == nullptr) er_panic("init_longchar is required\n");
  open_standard_streams();
  init_machine_stream();
  init_chain_stream();
  init_string_stream();
  init_throughput();
  init_zombies();
  init_write_behind();
}
