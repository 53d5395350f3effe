// rcachetool: drives the resource cache of a folder with forms-only
// entries, on a clock given on the command line.
//
//   rcachetool store DIR COUNT [--clock T] [--from N] [--entries]
//       stores URLs "keldar://test/rN" (N from --from, default 0), each with
//       its data form "(data N)", the clock at T + N for entry N, then
//       closes the cache regularly; with --entries each URL also gets a
//       description file naming it (a status record and a bibliography
//       item whose pieces hold the URL and N)
//   rcachetool get DIR N [--clock T]       prints the data form, or "miss"
//   rcachetool verify DIR COUNT [--clock T] [--entries]
//       looks every URL up: each must give its own form or a miss (with
//       --entries also its own description file: a file that names another
//       URL or fails to read whole is wrong or a miss); prints the counts
//       and the checker's verdict on the index
//   rcachetool orphans DIR COUNT [--clock T]
//       lists every per-resource file that no entry of the first COUNT
//       URLs owns (left-over temporaries included); exit 1 when any is
//   rcachetool dump DIR                    the index header
//   rcachetool hold DIR SECONDS            stores one URL and keeps the
//       index open (its lock held) for the seconds before closing
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::uint32_t g_clock = 1000000;
std::uint32_t injected_clock() { return g_clock; }

std::u32string url_of(long n) {
  const std::string text = "keldar://test/r" + std::to_string(n);
  return std::u32string(text.begin(), text.end());
}
std::string form_of(long n) { return "(data " + std::to_string(n) + ")"; }

bool flag(int argc, char** argv, const char* name) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// The tool's entries: a URL and its number, written as a status record and
// one bibliography item whose name piece is the URL and whose data piece
// is the number.
struct tool_entry {
  std::u32string url;
  long n = 0;
};

std::u32string entry_url(const void* entry) { return static_cast<const tool_entry*>(entry)->url; }
std::int32_t entry_stamp(const void*) { return 0; }
void entry_file_id(void*, std::uint32_t) {}

int entry_encode(const void* e, std::string* bytes) {
  const auto* entry = static_cast<const tool_entry*>(e);
  recordlist* first = rs_status_record();
  recordlist* item = rs_append(first, new_rs_record(kRsBib, kRsBibSize));
  rs_set_i32(item, 4, 0);
  const std::string number = std::to_string(entry->n);
  const std::u32string n32(number.begin(), number.end());
  rs_save_text(item, nullptr);
  rs_save_text(item, entry->url.data(), entry->url.size());
  rs_save_text(item, nullptr);
  rs_save_text(item, n32.data(), n32.size());
  const bool ok = rs_list_bytes(first, bytes);
  free_recordlist(first);
  return ok ? 0 : -1;
}

std::u32string piece_text(const recordlist_chain* piece) {
  std::u32string text;
  if (const l_char* t = rs_piece_text(piece))
    for (; *t != 0; ++t) text.push_back(static_cast<char32_t>(*t));
  return text;
}

void* entry_load(const std::string& path, rs_cache_request*) {
  recordlist* first = rs_read_list(path);
  tool_entry* entry = nullptr;
  if (rs_is_status(first) && first->next != nullptr && first->next->type == kRsBib) {
    const recordlist_chain* p = first->next->first;
    if (p != nullptr && p->next != nullptr && p->next->next != nullptr && p->next->next->next != nullptr) {
      entry = new tool_entry;
      entry->url = piece_text(p->next);
      const std::u32string n = piece_text(p->next->next->next);
      entry->n = std::strtol(std::string(n.begin(), n.end()).c_str(), nullptr, 10);
    }
  }
  free_recordlist(first);
  return entry;
}

const rs_entry_codec kToolCodec = {entry_url, entry_stamp, entry_file_id, entry_encode, entry_load};

long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 0; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  return fallback;
}

void open_folder(const char* dir) {
  set_rcache_clock(injected_clock);
  set_rcache_dir_path(dir, "");
  set_rs_entry_codec(&kToolCodec);
  enable_rcache(0xC);
}

int store(int argc, char** argv) {
  const long count = std::strtol(argv[1], nullptr, 10);
  const long from = option(argc, argv, "--from", 0);
  const long start = option(argc, argv, "--clock", g_clock);
  int failed = 0;
  const bool entries = flag(argc, argv, "--entries");
  for (long n = from; n < from + count; ++n) {
    g_clock = static_cast<std::uint32_t>(start + n);
    rs_cache_request request;
    request.url = url_of(n);
    request.data = form_of(n);
    tool_entry entry{url_of(n), n};
    if (entries) request.entry = &entry;
    if (set_rs_resource_cache(&request) != 0) ++failed;
  }
  disable_rcache();
  std::printf("stored %ld, failed %d\n", count - failed, failed);
  return failed == 0 ? 0 : 1;
}

int get(int argc, char** argv) {
  g_clock = static_cast<std::uint32_t>(option(argc, argv, "--clock", g_clock));
  rs_cache_request request;
  const int found = get_rs_resource_cache(&request, url_of(std::strtol(argv[1], nullptr, 10)), kRsData);
  disable_rcache();
  if (found != 0 || !request.data) {
    std::printf("miss\n");
    return 1;
  }
  std::printf("%s\n", request.data->c_str());
  return 0;
}

int verify(int argc, char** argv, const char* dir) {
  const long count = std::strtol(argv[1], nullptr, 10);
  g_clock = static_cast<std::uint32_t>(option(argc, argv, "--clock", g_clock));
  const bool entries = flag(argc, argv, "--entries");
  long hits = 0, misses = 0, wrong = 0;
  for (long n = 0; n < count; ++n) {
    rs_cache_request request;
    const int found = get_rs_resource_cache(&request, url_of(n), kRsData | (entries ? kRsEntry : 0));
    auto* entry = static_cast<tool_entry*>(request.entry);
    const bool entry_wrong = entry != nullptr && (entry->url != url_of(n) || entry->n != n);
    delete entry;
    if (entry_wrong) {
      ++wrong;
      std::printf("wrong description file for r%ld\n", n);
    } else if (found != 0 || !request.data) {
      ++misses;
    } else if (*request.data == form_of(n)) {
      ++hits;
    } else {
      ++wrong;
      std::printf("wrong form for r%ld: %s\n", n, request.data->c_str());
    }
  }
  disable_rcache();
  const std::string index = std::string(dir) + "/resource.rch";
  const store_check_result check = check_store_file(index.c_str(), rs_check_keys());
  std::printf("hits %ld misses %ld wrong %ld; index %s\n", hits, misses, wrong, describe(check).c_str());
  return wrong == 0 && check.ok ? 0 : 1;
}

// The id of a per-resource file's path below the folder
// ("fAAA/fBBB/fCCC/fDDD.suffix"), and whether it has a known suffix.
bool file_id_of(const std::string& relative, std::uint32_t* id, bool* known) {
  unsigned a, b, c, d;
  char suffix[16] = "";
  if (std::sscanf(relative.c_str(), "f%3u/f%3u/f%3u/f%3u%15s", &a, &b, &c, &d, suffix) < 4) return false;
  *id = a << 24 | b << 16 | c << 8 | d;
  *known = std::strcmp(suffix, ".inf") == 0 || std::strcmp(suffix, ".str") == 0 || std::strcmp(suffix, ".mta") == 0 ||
           std::strcmp(suffix, ".lmp") == 0;
  return true;
}

int orphans(int argc, char** argv, const char* dir) {
  const long count = std::strtol(argv[1], nullptr, 10);
  g_clock = static_cast<std::uint32_t>(option(argc, argv, "--clock", g_clock));
  std::set<std::uint32_t> listed;
  for (long n = 0; n < count; ++n) {
    rs_cache_request request;
    if (get_rs_resource_cache(&request, url_of(n), 0) == 0) listed.insert(request.file_id);
  }
  const rs_header header = rs_open_header().value_or(rs_header{});
  disable_rcache();
  const std::filesystem::path folder(dir);
  long files = 0, outside = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error || !it->is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(it->path(), folder).string();
    if (relative == "resource.rch" || relative.rfind("resource.rch", 0) == 0) continue;
    ++files;
    std::uint32_t id = 0;
    bool known = false;
    if (!file_id_of(relative, &id, &known) || !known || listed.count(id) == 0) {
      ++outside;
      std::printf("outside the index: %s\n", relative.c_str());
    }
  }
  std::printf("entries %u, listed %zu, files %ld, outside the index %ld\n", header.entries, listed.size(), files,
              outside);
  return outside == 0 ? 0 : 1;
}

int dump(const char* dir) {
  const auto bytes = read_whole_file(std::string(dir) + "/resource.rch");
  if (!bytes || bytes->size() < 72) {
    std::printf("no index file\n");
    return 1;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(bytes->data()) + kRsHeaderPosition;
  std::printf("size %zu type %u length %u version \"%.7s\" url_root %u timer_root %u entries %u flags %u next_id %u\n",
              bytes->size(), get_be16(h), get_be16(h + 2), reinterpret_cast<const char*>(h + 4), get_be32(h + 12),
              get_be32(h + 16), get_be32(h + 20), get_be32(h + 24), get_be32(h + 28));
  return 0;
}

int hold(char** argv) {
  rs_cache_request request;
  request.url = url_of(999999);
  request.data = form_of(999999);
  const int stored = set_rs_resource_cache(&request);
  std::printf("hold: store %s\n", stored == 0 ? "ok" : "failed");
  std::fflush(stdout);
  ::sleep(static_cast<unsigned>(std::strtol(argv[1], nullptr, 10)));
  disable_rcache();
  return stored == 0 ? 0 : 1;
}

void usage() {
  std::fprintf(stderr,
               "usage: rcachetool store DIR COUNT [--clock T] [--from N] [--entries]\n"
               "       rcachetool get DIR N [--clock T]\n"
               "       rcachetool verify DIR COUNT [--clock T] [--entries]\n"
               "       rcachetool orphans DIR COUNT [--clock T]\n"
               "       rcachetool dump DIR\n"
               "       rcachetool hold DIR SECONDS\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  const char* command = argv[1];
  const char* dir = argv[2];
  if (std::strcmp(command, "dump") == 0) return dump(dir);
  if (argc < 4) {
    usage();
    return 2;
  }
  open_folder(dir);
  if (std::strcmp(command, "store") == 0) return store(argc - 2, argv + 2);
  if (std::strcmp(command, "get") == 0) return get(argc - 2, argv + 2);
  if (std::strcmp(command, "verify") == 0) return verify(argc - 2, argv + 2, dir);
  if (std::strcmp(command, "hold") == 0) return hold(argv + 2);
  if (std::strcmp(command, "orphans") == 0) return orphans(argc - 2, argv + 2, dir);
  usage();
  return 2;
}
