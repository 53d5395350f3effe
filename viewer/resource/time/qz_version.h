// The version records of the resource library: its protocol and its code.
#pragma once

struct version_record;

// The two records once on the version list (the protocol's first, then
// the code's, which ends up at the head); later calls change nothing.
// The records, found by name with get_version: "QZ.proto" and "QZ.code".
void init_qz();
// The protocol record and the code record (null before init_qz).
version_record* qz_proto_version();
version_record* qz_code_version();
// The client identification text a session's SetAgent carries, built from
// the code record: MODULE "/" VERSION. The start-up hands it to the
// session layer (set_setagent_msg).
const char* qz_client_ident();
