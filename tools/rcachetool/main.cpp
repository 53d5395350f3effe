// rcachetool: drives the resource cache of a folder with forms-only
// entries, on a clock given on the command line.
//
//   rcachetool store DIR COUNT [--clock T] [--from N]
//       stores URLs "keldar://test/rN" (N from --from, default 0), each with
//       its data form "(data N)", the clock at T + N for entry N, then
//       closes the cache regularly
//   rcachetool get DIR N [--clock T]       prints the data form, or "miss"
//   rcachetool verify DIR COUNT [--clock T]
//       looks every URL up: each must give its own form or a miss; prints
//       the counts and the checker's verdict on the index
//   rcachetool dump DIR                    the index header
//   rcachetool hold DIR SECONDS            stores one URL and keeps the
//       index open (its lock held) for the seconds before closing
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 0; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  return fallback;
}

void open_folder(const char* dir) {
  set_rcache_clock(injected_clock);
  set_rcache_dir_path(dir, "");
  enable_rcache(0xC);
}

int store(int argc, char** argv) {
  const long count = std::strtol(argv[1], nullptr, 10);
  const long from = option(argc, argv, "--from", 0);
  const long start = option(argc, argv, "--clock", g_clock);
  int failed = 0;
  for (long n = from; n < from + count; ++n) {
    g_clock = static_cast<std::uint32_t>(start + n);
    rs_cache_request request;
    request.url = url_of(n);
    request.data = form_of(n);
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
  long hits = 0, misses = 0, wrong = 0;
  for (long n = 0; n < count; ++n) {
    rs_cache_request request;
    if (get_rs_resource_cache(&request, url_of(n), kRsData) != 0 || !request.data) {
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
               "usage: rcachetool store DIR COUNT [--clock T] [--from N]\n"
               "       rcachetool get DIR N [--clock T]\n"
               "       rcachetool verify DIR COUNT [--clock T]\n"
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
  usage();
  return 2;
}
