/*
 * Builds the two version records once, puts them on the version list and derives the client
 * identification text from the code record.
 */
#include "viewer/resource/time/qz_version.h"

#include "host/session/session_qnp.h"
#include "runtime/util/version_list.h"
#include "runtime/util/version_text.h"

#include <string>

namespace {

const version_text kProto = {"QZ.proto", "VELMORANTH", "Map-data protocol of the resource model.",
                             "ver.05.5.23", {2005, 5, 23}, "VELMORANTH protocol version"};
// The description ends in a blank, as the peers print it.
const version_text kCode = {"QZ.code", "QZ.lib(QUELLARION)", "Resource model library of the viewer.",
                            "ver.B.b05(DURVO)", {2005, 12, 23}, "QUELLARION VELMORANTH protocol library "};

version_record* proto_record = nullptr;
version_record* code_record = nullptr;
// Has static storage, so the pointer qz_client_ident returns after init_qz stays valid; the text
// is empty before that.
std::string client_ident;

}  // namespace

void init_qz() {
  // The record pointer doubles as the done mark, so a second call neither registers the records
  // twice nor rebuilds the text.
  if (proto_record != nullptr) return;
  proto_record = make_version_record(kProto);
  code_record = make_version_record(kCode);
  set_version(proto_record);
  set_version(code_record);
  client_ident = std::string(code_record->module) + "/" + code_record->version;
  set_setagent_msg(client_ident.c_str());
}

version_record* qz_proto_version() { return proto_record; }
version_record* qz_code_version() { return code_record; }
const char* qz_client_ident() { return client_ident.c_str(); }
