// Helpers of the serialisation tests: registered entries of each type, a
// folder per test, and the description file of an entry written and read.
#pragma once

#include "runtime/lstring.h"
#include "store/rcache/rs_cache.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/registry/registry.h"

#include <string>

namespace serialise_test {

using eval_test::LStr;

// The runtime and language up, the registry's tables made; once.
void start();
// A fresh folder of its own below the test binary's temporary one.
std::string fresh_folder();
// Registers a new entry of the type under the URL text.
resource_entry* registered(int type, const char* url);
// The URL record of a text (freed by the caller).
url_t url_of(const char* text);
std::string text_of(const l_char* text);
// Writes the entry's description file into `path`; false when not
// written.
bool write_entry(const resource_entry* entry, const std::string& path);
// The entry rebuilt from the file with the file id, or null.
resource_entry* read_entry(const std::string& path, std::uint32_t file_id, std::uint32_t* result_flags = nullptr);
// Whether an entry of the URL text is registered.
bool is_registered(const char* url);

}  // namespace serialise_test
