// The GetInfo request to a vector resource's server and the reading of
// its reply. The reply comes from a server: every element is checked
// before use, texts are bounded, and no more elements are taken than codes
// were asked for.
#pragma once

#include "lang/values/value.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>
#include <string>
#include <vector>

// Most codes one request carries.
constexpr int kInfoBatchCodes = 20;
// Longest status or code text read from a reply element.
constexpr std::size_t kInfoTextLimit = 256;

// Sends ((GetInfo "path" code ...)) to the resource's server with the
// module "qzpdbp" (user "user", method "Get") and answers the reply: a
// list, null, or an error value. At most kInfoBatchCodes codes are sent.
qn_sexp* send_getinfo(int session, resource_entry* resource, const std::vector<std::uint32_t>& codes);

// One element of a reply, read.
struct info_answer {
  bool has_status = false;
  std::string status;   // "ok", or what the server said
  bool has_code = false;
  std::int64_t code = 0;
  qn_sexp* information = nullptr;  // the (information ...) child, when there is one
  bool information_has_scheme = false;
};

// The elements of the reply headed by "i", at most `limit` of them, in
// order; other elements are skipped.
std::vector<info_answer> read_info_reply(qn_sexp* reply, std::size_t limit);
