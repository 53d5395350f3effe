// The stand-in server's tiled and plain vector resources, written by the
// catalogue's vector generator from the Natural Earth countries: each
// resource's trailer stream walks to the point count of every ring the
// generator's shapefile reader counts, in stream order.
#include "viewer/resource/trailer/trailer_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The bytes of the raw value in "(vector (p2d-trailer #N#...))".
bool trailer_blob(const std::string& document, std::string* blob) {
  const std::size_t open = document.find("(p2d-trailer #");
  if (open == std::string::npos) return false;
  const std::size_t count_at = open + 14;
  const std::size_t hash = document.find('#', count_at);
  if (hash == std::string::npos) return false;
  // The length is hexadecimal, as the reader takes it.
  const std::size_t length = std::strtoul(document.substr(count_at, hash - count_at).c_str(), nullptr, 16);
  if (hash + 1 + length > document.size()) return false;
  *blob = document.substr(hash + 1, length);
  return true;
}

TEST(CatalogueVectors, OutlinesWalkToTheShapefileRingCounts) {
  const std::string shapefile = KELDAR_NATURAL_EARTH_SHP;
  if (::access(shapefile.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << shapefile;
  char pattern[] = "/tmp/keldar-catalogue-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/routing.qn").close();
  const std::string command = std::string("python3 ") + KELDAR_CATALOGUE_VECTORS_SCRIPT + " --data " +
                              KELDAR_NATURAL_EARTH_DIR + " --mask-width 21 --counts " + folder + "/counts.txt " +
                              folder + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream counts(read_file(folder + "/counts.txt"));
  std::string line;
  int resources = 0;
  while (std::getline(counts, line)) {
    std::istringstream fields(line);
    std::string path;
    fields >> path;
    SCOPED_TRACE(path);
    std::vector<std::size_t> expected;
    for (std::size_t n; fields >> n;) expected.push_back(n);
    std::string blob;
    ASSERT_TRUE(trailer_blob(read_file(folder + path), &blob));
    vector_objects objects;
    trailer_walk_result result;
    ASSERT_TRUE(walk_trailer_stream(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), kEmptyRect,
                                    &objects, &result));
    EXPECT_TRUE(result.complete);
    std::vector<std::size_t> walked;
    for (const auto& [index, object] : objects) {
      EXPECT_EQ(index, walked.size());
      walked.push_back(object.points.size());
    }
    EXPECT_EQ(walked, expected);
    ++resources;
  }
  EXPECT_EQ(resources, 3);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
