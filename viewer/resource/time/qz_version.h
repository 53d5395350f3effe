// The version records of the resource library: its protocol and its code.
#pragma once

struct version_record;

// The two records once on the version list (the protocol's first, then
// the code's, which ends up at the head), and the client identification
// text of SetAgent built from the code record; later calls change
// nothing. The records are found by name with get_version: "QZ.proto"
// and "QZ.code".
void init_qz();
// The protocol record and the code record (null before init_qz).
version_record* qz_proto_version();
version_record* qz_code_version();
// The client identification text init_qz gave the sessions' SetAgent:
// MODULE "/" VERSION of the code record.
const char* qz_client_ident();
