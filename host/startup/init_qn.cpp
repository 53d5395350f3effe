#include "host/startup/init_qn.h"

#include "host/calllock/call_lock.h"
#include "host/http/http_agent.h"
#include "host/interp/interp.h"
#include "host/log/log_system.h"
#include "host/proxy.h"
#include "host/proxy_serverinfo.h"
#include "host/qnohttp/server.h"
#include "host/session/session_qnp.h"
#include "host/session/session_start.h"
#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "runtime/queues/queue.h"
#include "runtime/util/version_list.h"
#include "runtime/util/version_text.h"

namespace {

constexpr version_text kVersions[kQnVersionRecords] = {
    {"SR.code", "VELMORANTH.Architecture", "KELDAR viewer runtime", "ver.B.b05(DURVO)", {2005, 12, 23},
     "VELMORANTH source code "},
    {"MA.code", "Mac.Carbon.Interface", "KELDAR viewer runtime", "ver.B.b06(DURVO)", {2006, 1, 26},
     "machine (Mac Carbon) dependent library "},
    {"QN.lang", "QN", "KELDAR viewer runtime", "ver.0.1", {2001, 10, 16}, "QN language version"},
    {"QN.proto", "QN", "KELDAR viewer runtime", "ver.A.03", {2002, 10, 1}, "QN protocol version"},
    {"QN.code", "QN.lib", "KELDAR viewer runtime", "ver.B.b05(DURVO)", {2005, 12, 23}, "QN protocol library "},
};

// The file kind's call when the process runs out of descriptors.
void collect_now() { gc_tick_notin_tick(nullptr, 0); }

}  // namespace

version_record* make_qn_version_record(int i) { return make_version_record(kVersions[i]); }

std::string client_identification_text() {
  const version_text& last = kVersions[kQnVersionRecords - 1];
  return std::string(last.module) + "/" + last.version;
}

void init_qn() {
  minit();
  // The base stage of a test harness may have brought the queues up
  // already; a second set of locks would replace ones in use.
  if (queue_lock == nullptr) init_queue();
  init_proxy();
  init_QNoHTTP_server();
  init_qzlisp_env();
  init_parse_system();
  init_script_language();  // the core builtins and the units
  init_gc_task();
  init_serverinfo();
  init_interpreter();
  // The listeners' plain HTTP requests go to the agent from the moment
  // the interpreters are there.
  init_http_agent();
  init_session();
  init_log(Env0, Env1);
  init_call_lock();
  stream_gc = &collect_now;
  for (int i = 0; i < kQnVersionRecords; ++i) set_version(make_qn_version_record(i));
  set_setagent_msg(client_identification_text().c_str());
}
