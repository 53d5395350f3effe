#include "viewer/resource/time/qz_version.h"

#include "host/session/session_qnp.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/util/version_list.h"

#include <cstring>
#include <string>

namespace {

char* copy_text(const char* text) {
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(d_alloc(static_cast<std::int32_t>(length + 1)));
  std::memcpy(copy, text, length + 1);
  return copy;
}

struct record_text {
  const char* name;
  const char* module;
  const char* notice;
  const char* version;
  version_date date;
  const char* description;
};

const record_text kProto = {"QZ.proto", "VELMORANTH", "Map-data protocol of the resource model.",
                            "ver.05.5.23", {2005, 5, 23}, "VELMORANTH protocol version"};
// The description ends in a blank, as the peers print it.
const record_text kCode = {"QZ.code", "QZ.lib(QUELLARION)", "Resource model library of the viewer.",
                           "ver.B.b05(DURVO)", {2005, 12, 23}, "QUELLARION VELMORANTH protocol library "};

version_record* proto_record = nullptr;
version_record* code_record = nullptr;
std::string client_ident;

version_record* make_record(const record_text& text) {
  auto* record = static_cast<version_record*>(d_alloc(sizeof(version_record)));
  record->name = copy_text(text.name);
  record->module = copy_text(text.module);
  record->notice = copy_text(text.notice);
  record->version = copy_text(text.version);
  record->date = text.date;
  record->next = nullptr;
  record->description = copy_text(text.description);
  return record;
}

}  // namespace

void init_qz() {
  if (proto_record != nullptr) return;
  proto_record = make_record(kProto);
  code_record = make_record(kCode);
  set_version(proto_record);
  set_version(code_record);
  client_ident = std::string(code_record->module) + "/" + code_record->version;
  set_setagent_msg(client_ident.c_str());
}

version_record* qz_proto_version() { return proto_record; }
version_record* qz_code_version() { return code_record; }
const char* qz_client_ident() { return client_ident.c_str(); }
