// The stand-in data server in this process over a copy of the built-in
// catalogue with the vector generator's resources added, and the loader
// fetching them over qnp sessions on loopback: the tiled vectors come with
// their pyramids, their trailer streams walk to the ring counts of the
// generator's shapefile reader, and the raster has its three levels. The
// resource cache then holds every loaded resource's description file.
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "server/data_server.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "tests/host/interp/interp_support.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/raster/luster_env.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/serialise/rs_serialise.h"
#include "viewer/resource/vector/vector_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so callers
// check what they got from it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One line of the generator's counts file: the resource's path on the server, then the point count
// of each ring in order.
struct served {
  std::string path;
  std::vector<std::size_t> rings;
};

// Runs the generator, the server and the loader in one process and compares the two ends: the ring
// counts the generator wrote and those of the objects the loader built. It is skipped when the
// source shapefile cannot be read.
TEST(ServedVectors, LoadThroughTheLoaderAndWalkToTheShapefileCounts) {
  if (::access(KELDAR_NATURAL_EARTH_SHP, R_OK) != 0) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  char pattern[] = "/tmp/keldar-served-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string catalogue = root + "/catalogue";
  // The script writes into this copy, so the built-in catalogue stays as it was.
  fs::copy(KELDAR_DEFAULT_CATALOGUE, catalogue, fs::copy_options::recursive);
  // The mask width of 201 fixes the raster sizes expected further down: 201, then 101, then 51,
  // each half of the one before, rounded up.
  const std::string command = std::string("python3 ") + KELDAR_CATALOGUE_VECTORS_SCRIPT + " --data " +
                              KELDAR_NATURAL_EARTH_DIR + " --mask-width 201 --counts " + root + "/counts.txt " +
                              catalogue + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<served> expected;
  std::istringstream counts(read_file(root + "/counts.txt"));
  for (std::string line; std::getline(counts, line);) {
    std::istringstream fields(line);
    served s;
    fields >> s.path;
    // Extraction fails at the end of the line, which ends the loop; the number of rings needs no
    // field of its own.
    for (std::size_t n; fields >> n;) s.rings.push_back(n);
    expected.push_back(s);
  }
  // Without this an empty counts file would leave the loop over the resources with nothing to
  // check, and the test would pass.
  ASSERT_EQ(expected.size(), 3u);

  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task(
      [&] {
        // Static, so the server outlives this lambda: its address is handed to the set-up and to
        // the listener.
        static data_server server;
        ASSERT_TRUE(server.catalogue.open(catalogue));
        ASSERT_TRUE(server.log.open(root + "/requests.log"));
        ASSERT_TRUE(init_data_server(&server).empty());
        // Port 0 lets the system pick a free port; the port returned goes into the origin of the
        // URLs below.
        const int port = open_data_server_listener(&server, "127.0.0.1", 0);
        ASSERT_GT(port, 0);
        init_resource();
        init_vector_env();
        init_luster();
        // The folder is named before the cache is switched on, and it lies under the test's root
        // so that it is removed with it.
        set_rcache_dir_path(root.c_str(), "cache");
        enable_rcache(15);
        const std::string origin = "qnp://127.0.0.1:" + std::to_string(port);

        for (const served& s : expected) {
          SCOPED_TRACE(s.path);
          url_t url{};
          get_url2(&url, interp_test::LStr((origin + s.path).c_str()));
          // Drives the loader by a request record: it gets its own copy of the URL, is marked as
          // loading, and is then passed to the loader, which leaves the outcome in its state.
          LOAD_RESOURCE_WORK* request = new_lrw(nullptr);
          copy_url(&request->url, &url);
          request->state = kLrwLoading;
          load_resource_list(request, 0, 1);
          // Entry and state are read out before the request is freed; the checks below use these
          // copies.
          resource_entry* entry = request->state == kLrwDone ? request->entry : nullptr;
          const int state = request->state;
          free_lrw_req_next(request);
          free_url(&url);
          ASSERT_NE(entry, nullptr) << "load state " << state << "; requests:\n" << read_file(root + "/requests.log");
          EXPECT_EQ(entry->type, kResourceVector);
          std::vector<std::size_t> walked;
          std::size_t points = 0;
          // The codes must run 0, 1, 2 and so on without a gap. That makes a position in walked a
          // ring number, and the vector can be compared directly with the generator's.
          for (const auto& [code, object] : *vector_objects_of(entry)) {
            EXPECT_EQ(code, walked.size());
            walked.push_back(object.points.size());
            points += object.points.size();
          }
          EXPECT_EQ(walked, s.rings);
          std::printf("%s: kind %d, %d levels, %zu rings, %zu points\n", s.path.c_str(), entry->vector.kind,
                      entry->vector.levels, walked.size(), points);
          // The file name decides the kind, so each suffix has its own expected kind and level
          // count.
          if (s.path.ends_with(".pp")) {
            EXPECT_EQ(entry->vector.kind, kVectorPp);
            EXPECT_EQ(entry->vector.levels, 4);
          } else if (s.path.ends_with(".til")) {
            EXPECT_EQ(entry->vector.kind, kVectorTil);
            // 128, 256, 512 degrees: the third tile covers the world.
            EXPECT_EQ(entry->vector.levels, 3);
            // Pitches are stored finest first and double per level, so index 0 holds 128 and index
            // 2 holds 512.
            EXPECT_EQ(entry->vector.pitches[0].x, 128.0f);
            EXPECT_EQ(entry->vector.pitches[2].y, 512.0f);
          } else {
            EXPECT_EQ(entry->vector.kind, kVectorPlain);
          }
        }

        url_t url{};
        get_url2(&url, interp_test::LStr((origin + "/luster/world.lst").c_str()));
        // The raster goes through the single-call loader, not through a request record as the
        // vectors did.
        resource_entry* raster = load_resource(0, &url, 0);
        free_url(&url);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->type, kResourceLuster);
        EXPECT_EQ(raster->luster.levels, 3);
        EXPECT_EQ(raster->luster.widths[0], 201);
        EXPECT_EQ(raster->luster.widths[1], 101);
        EXPECT_EQ(raster->luster.widths[2], 51);
        EXPECT_EQ(raster->luster.heights[0], 101);

        // The disk cache task's writer stores what was loaded; each entry
        // then has a description file that rebuilds into a like entry.
        resource_cache_invoke();
        rs_cache_request found;
        const std::string pp = origin + "/vector/tiles/world.pp";
        // The key is the full URL widened character by character to UTF-32, which is right for
        // ASCII text. A result of 0 means that the entry was found.
        ASSERT_EQ(get_rs_resource_cache(&found, std::u32string(pp.begin(), pp.end()), kRsEntry), 0);
        auto* rebuilt = static_cast<resource_entry*>(found.entry);
        ASSERT_NE(rebuilt, nullptr);
        // The rebuilt entry must be marked as coming from the cache and agree in kind and levels
        // with the one loaded over the session above.
        EXPECT_NE(rebuilt->flags & kEntryInCache, 0u);
        EXPECT_EQ(rebuilt->vector.kind, kVectorPp);
        EXPECT_EQ(rebuilt->vector.levels, 4);
        // Switched off before the folder under it is removed at the end of the test.
        disable_rcache();
      },
      300));
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
