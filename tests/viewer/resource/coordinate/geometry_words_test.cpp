// Geometry texts into topology, distance kind, parameters and axis.
#include "tests/builtins/registry/library_start.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/coordinate/geometry_words.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldar_test::LText;

// Holds copies of what the parser answered, with "-" for a null table entry. The axis starts at
// 99, a value no row expects, so an axis the parser failed to write would show.
struct Parsed {
  std::string topology, distance, macro;
  std::vector<double> parameters;
  std::uint32_t axis = 99;
  std::uint32_t word = 0;  // topology | distance | axis when both are named
};

// The parser's arrays come from the runtime's allocator.
Parsed parse(const char* text) {
  builtins_test::start();
  // The outputs start as non-null junk so that the parser has to write each of them, null
  // included; one left alone would not pass for a missing entry.
  const gt_entry* topology = reinterpret_cast<const gt_entry*>(1);
  const gt_entry* distance = reinterpret_cast<const gt_entry*>(1);
  double* parameters = reinterpret_cast<double*>(1);
  const gt_macro_entry* macro = reinterpret_cast<const gt_macro_entry*>(1);
  Parsed p;
  get_geometory_type(&topology, &distance, &parameters, &p.axis, &macro, LText(text));
  p.topology = topology != nullptr ? topology->name : "-";
  p.distance = distance != nullptr ? distance->name : "-";
  p.macro = macro != nullptr ? macro->name : "-";
  if (parameters != nullptr) {
    // The array carries no length; the distance entry says how many numbers it has, so parameters
    // must come back non-null only together with a distance.
    p.parameters.assign(parameters, parameters + distance->parameters);
    // The array belongs to the caller and goes back to the allocator it came from. The table
    // entries are not freed.
    d_f_ree(parameters);
  }
  // Globe-sur with ellipsoid and comp gives 0x02000000 | 0x00030000 | 2 = 0x02030002. If either
  // name was not recognised the word stays 0.
  if (topology != nullptr && distance != nullptr) p.word = topology->value | distance->value | p.axis;
  return p;
}

TEST(GeometryWords, TextsGiveTheirTopologyDistanceParametersAndAxis) {
  struct Row {
    const char* text;
    const char* topology;
    const char* distance;
    std::vector<double> parameters;
    std::uint32_t axis;
    const char* macro;
    std::uint32_t word;
  };
  // Parts are separated by semicolons: topology, distance, a free name for the figures, the
  // numbers that distance needs, then the axis word. The free name has no effect, so "mine" and
  // "r" are as good as "GRS80". Math gives axis 0, x-reverse 1, and comp and y-reverse both give
  // 2.
  const std::vector<Row> rows = {
      {"e2d", "2d", "pitagolas", {}, 2, "e2d", 0x01010002},
      {"GRS80", "globe-sur", "ellipsoid", {6378.137, 6356.752}, 0, "GRS80", 0x02030000},
      {"clarke-1866", "globe-sur", "ellipsoid", {6378.206, 6356.584}, 0, "clarke-1866", 0x02030000},
      {"2d;pitagolas", "2d", "pitagolas", {}, 0, "-", 0x01010000},
      // A distance kind without parameters stops the reading: no axis.
      {"2d;pitagolas;x-reverse", "2d", "pitagolas", {}, 0, "-", 0x01010000},
      {"globe-sur;ellipsoid;GRS80;6378.137;6356.752;math", "globe-sur", "ellipsoid", {6378.137, 6356.752}, 0, "-",
       0x02030000},
      {"globe-sur;ellipsoid;mine;6000;5990;comp", "globe-sur", "ellipsoid", {6000, 5990}, 2, "-", 0x02030002},
      {"globe-sur;ellipsoid;mine;6000;5990;x-reverse", "globe-sur", "ellipsoid", {6000, 5990}, 1, "-", 0x02030001},
      {"globe-sur;globe;r;6371;y-reverse", "globe-sur", "globe", {6371}, 2, "-", 0x02020002},
      {"globe-sur;globe;r;6371", "globe-sur", "globe", {6371}, 0, "-", 0x02020000},
      // Too few numbers: no parameters; the word after them still counts.
      {"globe-sur;ellipsoid;mine;6000;comp", "globe-sur", "ellipsoid", {}, 2, "-", 0x02030002},
      {"globe-sur;ellipsoid;mine", "globe-sur", "ellipsoid", {}, 0, "-", 0x02030000},
      // The text ends right after the distance name: no distance.
      {"globe-sur;ellipsoid", "globe-sur", "-", {}, 0, "-", 0},
      {"globe-sur", "globe-sur", "-", {}, 0, "-", 0},
      {"2dx;pitagolas", "-", "pitagolas", {}, 0, "-", 0},
      {"3d;pitagolas", "-", "pitagolas", {}, 0, "-", 0},
      {"2d;manhattan", "2d", "-", {}, 0, "-", 0},
      {"e2d;pitagolas", "-", "pitagolas", {}, 0, "-", 0},  // a macro only as the whole text
      {"globe-sur;globe;r;inf;math", "globe-sur", "globe", {}, 0, "-", 0x02020000},
      {"", "-", "-", {}, 0, "-", 0},
  };
  for (const Row& row : rows) {
    Parsed p = parse(row.text);
    EXPECT_EQ(p.topology, row.topology) << row.text;
    EXPECT_EQ(p.distance, row.distance) << row.text;
    // Compared exactly, so the parser must produce the same double as the compiler does for
    // 6378.137.
    EXPECT_EQ(p.parameters, row.parameters) << row.text;
    EXPECT_EQ(p.axis, row.axis) << row.text;
    EXPECT_EQ(p.macro, row.macro) << row.text;
    EXPECT_EQ(p.word, row.word) << row.text;
  }
}

TEST(GeometryWords, TablesAreFoundByNameAndByValue) {
  // A name ends at a semicolon or at the end of the text, so "globe;1" matches globe, while
  // "globes" must not match on its first five letters.
  EXPECT_EQ(get_geometory_type_byname(gt_distance, LText("globe;1")), &gt_distance[1]);
  EXPECT_EQ(get_geometory_type_byname(gt_distance, LText("globes")), nullptr);
  EXPECT_EQ(get_geometory_type_byname(gt_axis, LText("comp")), &gt_axis[5]);
  EXPECT_EQ(get_geometory_type_byflags(gt_topology, 0x02000000), &gt_topology[1]);
  EXPECT_EQ(get_geometory_type_byflags(gt_distance, 0x00040000), nullptr);
}

// Every ellipsoid macro against PROJ's own table of ellipsoids: the
// semi-major axis and the semi-minor one (given, or from the inverse
// flattening) in kilometres, rounded to three decimals.
TEST(GeometryWords, EllipsoidsAgreeWithProj) {
  if (!keldar_test::program_exists("proj")) GTEST_SKIP() << "proj is not installed";
  bool ok = false;
  std::string table = keldar_test::run_program("proj -le", "", &ok);
  ASSERT_TRUE(ok);
  std::map<std::string, std::pair<double, double>> axes;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id, a_word, second;
    words >> id >> a_word >> second;
    // A line whose second word does not start with a= describes no ellipsoid in the expected form
    // and is ignored.
    if (a_word.rfind("a=", 0) != 0) continue;
    double a = std::stod(a_word.substr(2));
    // PROJ gives either b or the inverse flattening rf, from which b = a(1 - 1/rf). For GRS80, a =
    // 6378137 and rf about 298.257 give roughly 6356752.3 metres, which rounds to 6356.752 km.
    // With neither, NaN makes the later comparison fail.
    double b = second.rfind("b=", 0) == 0 ? std::stod(second.substr(2))
               : second.rfind("rf=", 0) == 0 ? a * (1 - 1 / std::stod(second.substr(3)))
                                             : NAN;
    axes[id] = {a / 1000, b / 1000};
  }
  const std::map<std::string, std::string> proj_id = {
      {"everest-1830", "evrst30"}, {"bessel-1841", "bessel"}, {"airy-1849", "airy"},
      {"clarke-1866", "clrk66"},   {"clarke-1880", "clrk80"}, {"hayford-1909", "intl"},
      {"krasovsky-1940", "krass"}, {"GRS80", "GRS80"},
  };
  int checked = 0;
  // The macro table ends with an entry whose name is null; macros without numbers, such as e2d,
  // have nothing to compare and are skipped.
  for (const gt_macro_entry* m = gt_macro; m->name != nullptr; ++m) {
    if (m->parameters == nullptr) continue;
    auto id = proj_id.find(m->name);
    // A macro added with parameters but without a PROJ id in the map above stops the test here, so
    // it cannot go unchecked.
    ASSERT_NE(id, proj_id.end()) << m->name;
    auto found = axes.find(id->second);
    ASSERT_NE(found, axes.end()) << id->second;
    EXPECT_EQ(m->parameters[0], std::round(found->second.first * 1000) / 1000) << m->name;
    EXPECT_EQ(m->parameters[1], std::round(found->second.second * 1000) / 1000) << m->name;
    ++checked;
  }
  // Guards against a loop that passes because it compared too little, for example after a macro
  // loses its parameters.
  EXPECT_EQ(checked, 8);
}

}  // namespace
