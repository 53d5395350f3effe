/*
 * Sets up and tears into the pieces the serialise tests share: the runtime and resource tables,
 * new folders, and entries made from plain text URLs. start() has to run before the other helpers
 * that touch entries. write_entry and read_entry carry one entry through a file without the
 * cache's own bookkeeping, so the byte format can be tested alone.
 */
#include "tests/viewer/resource/serialise/serialise_support.h"

#include "store/rcache/rs_files.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/units/unit.h"
#include "viewer/resource/serialise/rs_serialise.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace serialise_test {

void start() {
  eval_test::start();
  init_resource_tables();
  init_map_locks();
  // The rebuild sets the entry's unit up from its meta form.
  eval_test::in_task([] { init_coordinate_unit(); });
}

std::string fresh_folder() {
  // Made once per run; each call then adds a numbered folder under it, /t1, /t2 and so on, so
  // tests do not see each other's files.
  static std::string root;
  if (root.empty()) {
    char pattern[] = "/tmp/keldar-serialise-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
  }
  static int serial = 0;
  std::string folder = root + "/t" + std::to_string(++serial);
  EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
  return folder;
}

url_t url_of(const char* text) {
  url_t url{};
  EXPECT_EQ(get_url2(&url, LStr(text)), 0);
  return url;
}

resource_entry* registered(int type, const char* text) {
  url_t url = url_of(text);
  resource_entry* entry = new_resource_entry(type, &url);
  free_url(&url);
  return entry;
}

std::string text_of(const l_char* text) {
  std::string out;
  if (text == nullptr) return "(null)";
  // Codes from 128 up become a question mark, so results print as plain ASCII.
  for (const l_char* c = text; *c != 0; ++c) out += *c < 128 ? static_cast<char>(*c) : '?';
  return out;
}

bool write_entry(const resource_entry* entry, const std::string& path) {
  std::string bytes;
  if (_save_resource_to_cache(entry, &bytes) != 0) return false;
  return write_file_atomic(path, bytes) == 0;
}

resource_entry* read_entry(const std::string& path, std::uint32_t file_id, std::uint32_t* result_flags) {
  rs_cache_request request;
  request.file_id = file_id;
  resource_entry* entry = _load_resource_from_cache(path, &request);
  // The flags are passed on even when the load failed and entry is null.
  if (result_flags != nullptr) *result_flags = request.result_flags;
  return entry;
}

bool is_registered(const char* text) {
  url_t url = url_of(text);
  const bool found = search_resource_by_entry(&url) != nullptr;
  free_url(&url);
  return found;
}

}  // namespace serialise_test
