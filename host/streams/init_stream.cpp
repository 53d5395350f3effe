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
  // std_cm has its default before init_longchar runs; the registered code
  // managers tell whether it did.
  if (code_list_head == nullptr) er_panic("init_longchar is required\n");
  i_new_lock(&stream_lock, kLockNumberStream);
  i_new_lock(&cq_lock, kLockNumberCloseQueue);
  open_standard_streams();
  init_machine_stream();
  init_chain_stream();
  init_string_stream();
  init_throughput();
  init_zombies();
  init_write_behind();
}
