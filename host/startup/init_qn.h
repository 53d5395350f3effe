// The language host's start-up, after the base services are up: the heap,
// the queues, proxies, the transport's server side, the language core and
// its units, the collector, server information, the interpreters, the log
// system, call locks and the streams' out-of-descriptors hook; then the
// five version records and the client identification text that SetAgent
// requests carry.
#pragma once

#include <string>

struct version_record;

// Once, on a task, after base_start_up.
void init_qn();

// The five records, in the order they are registered (each call makes new
// copies).
constexpr int kQnVersionRecords = 5;
version_record* make_qn_version_record(int i);
// "<family>/<version>" of the last record: "QN.lib/ver.B.b05(DURVO)".
std::string client_identification_text();
