// Vector data documents of the stand-in server's catalogue, read by the
// language reader and evaluated in a vector resource's data environment as
// the loader evaluates them: the root tag "vector" runs "p2d-trailer",
// whose walk gives every ring the point count the catalogue generator's
// shapefile reader gives.
#include "viewer/resource/vector/vector_env.h"

#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/vector/draw_qz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using eval_test::LStr;

// Bytes are kept as they are, since a document may hold binary trailer data. A missing file reads
// as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The last form of a served document, read to the end.
qn_sexp* document_of(const std::string& bytes) {
  // The byte count is passed along, so a document may contain zero bytes without being cut short.
  stream* s = s_open_string_read(bytes.data(), &utf8_cm, static_cast<std::int32_t>(bytes.size()), 1);
  qn_sexp* forms = n_init_parse(s, "served", "served");
  qn_sexp* last = nullptr;
  // Each tail goes through realize_sexp before its type is looked at, and the loop ends at the
  // first tail that is not a pair. A document without forms leaves last null, which the caller
  // checks.
  for (qn_sexp* p = realize_sexp(forms); get_type(p) == SEXP_PAIR; p = realize_sexp(as_pair(p)->cdr))
    last = as_pair(p)->car;
  return last;
}

// Checks the walk without a server or loader: the generator's documents are read from disk and
// evaluated directly, then compared ring by ring with its counts.
TEST(VectorEnv, CatalogueDocumentsWalkToTheShapefileRingCounts) {
  if (::access(KELDAR_NATURAL_EARTH_SHP, R_OK) != 0) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  char pattern[] = "/tmp/keldar-vector-env-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/routing.qn").close();
  // The mask can be as small as 21 here, because only the documents named in the counts file are
  // read.
  const std::string command = std::string("python3 ") + KELDAR_CATALOGUE_VECTORS_SCRIPT + " --data " +
                              KELDAR_NATURAL_EARTH_DIR + " --mask-width 21 --counts " + folder + "/counts.txt " +
                              folder + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([&] {
    // The resource tables come first, as the vector environment is entered in one of them. The
    // repeated call must leave that entry pointing at the same environment.
    init_resource_tables();
    init_vector_env();
    init_vector_env();  // once
    EXPECT_EQ(qv_resource_env[kResourceVector], vector_resource_env);
    std::istringstream counts(read_file(folder + "/counts.txt"));
    std::string line;
    int documents = 0;
    while (std::getline(counts, line)) {
      std::istringstream fields(line);
      std::string path;
      fields >> path;
      SCOPED_TRACE(path);
      std::vector<std::size_t> expected;
      std::size_t total = 0;
      // Sums the counts in the loop's own step. The sum is only printed; the comparison of the
      // vectors decides the test.
      for (std::size_t n; fields >> n; total += n) expected.push_back(n);
      url_t url{};
      // The URL gives the entry its name only; the bytes come from the folder, so nothing is
      // fetched.
      get_url2(&url, LStr(("http://127.0.0.1" + path).c_str()));
      resource_entry* entry = new_resource_entry(kResourceVector, &url);
      free_url(&url);
      // The whole world in degrees. Points outside the minimum rectangle are dropped by the walk,
      // so a smaller one would make the counts fall short.
      entry->minrect = {-180, -90, 180, 90};
      GcScope scope("vector document");
      qn_sexp* document = document_of(read_file(folder + path));
      ASSERT_NE(document, nullptr);
      // The environment is made for this entry, which is how the trailer tag knows whose objects
      // to fill. The objects arrive as a side effect; the value returned is only checked for not
      // being an error.
      qn_sexp* result = eval(data_env_for(entry), document);
      EXPECT_NE(get_type(result), SEXP_ERROR);
      const vector_objects* objects = vector_objects_of(entry);
      std::vector<std::size_t> walked;
      std::size_t walked_total = 0;
      for (const auto& [code, object] : *objects) {
        // Consecutive codes from 0 make the position in walked equal to the ring number, as the
        // comparison with expected needs.
        EXPECT_EQ(code, walked.size());
        walked.push_back(object.points.size());
        walked_total += object.points.size();
      }
      EXPECT_EQ(walked, expected);
      std::printf("%s: %zu rings, %zu points walked (the shapefile reader counts %zu)\n", path.c_str(), walked.size(),
                  walked_total, total);
      // The objects are kept apart from the entry's own fields and have to be dropped explicitly.
      drop_vector_objects(entry);
      ++documents;
    }
    // Guards against a counts file that is empty or short, with which the loop would check too
    // little.
    EXPECT_EQ(documents, 3);
  }));
  std::system(("rm -rf " + folder).c_str());
}

// One text is tried on both entries and gives two messages: "invalid trailer" for the vector and
// "not a vector resource" for the luster. The entry's type is therefore tested before the
// trailer's contents.
TEST(VectorEnv, TrailerTagRefusals) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_vector_env();
    url_t url{};
    get_url2(&url, LStr("http://h/v/bad.vct"));
    resource_entry* vector = new_resource_entry(kResourceVector, &url);
    free_url(&url);
    get_url2(&url, LStr("http://h/l/bad.lst"));
    resource_entry* luster = new_resource_entry(kResourceLuster, &url);
    free_url(&url);
    struct Case {
      resource_entry* entry;
      const char* text;
      const char* message;
    };
    const Case cases[] = {
        {vector, "(p2d-trailer \"text\")", "invalid trailer"},
        {vector, "(p2d-trailer #4#abcd)", "invalid trailer"},
        {luster, "(p2d-trailer #4#abcd)", "not a vector resource"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::string bytes = c.text;
      qnisp_env* env = data_env_for(c.entry);
      // The tag is bound by hand in the entry's environment, so that the luster case also reaches
      // the tag's own check and does not stop at an unbound name.
      set_env(env, LStr("p2d-trailer"), find_nearest_binding(vector_tag_env, LStr("p2d-trailer"))->value);
      qn_sexp* result = eval(env, document_of(bytes));
      ASSERT_EQ(get_type(result), SEXP_ERROR);
      EXPECT_EQ(as_error(result)->code, 0x80040503u);
      qn_sexp* message = car(as_error(result)->detail);
      std::string text;
      for (const l_char* p = as_string(message)->text; *p != 0; ++p) text += static_cast<char>(*p);
      EXPECT_EQ(text, c.message);
    }
    // A refused trailer must leave nothing half built behind.
    EXPECT_TRUE(vector_objects_of(vector)->empty());
  }));
}

// A new or cleared resource starts without the objects of an entry that
// lay at its address; keeping it (mode 2) or a refused meta leaves them.
TEST(VectorEnv, CreationDropsTheObjects) {
  // Each case plants one object and then creates the resource with a null meta. For the ".til"
  // name that meta is refused, and the object surviving shows that the check comes before the
  // drop.
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_vector_env();
    struct Case {
      const char* url;
      int mode;
      bool kept;
    };
    const Case cases[] = {
        {"http://h/v/new.vct", 0, false},
        {"http://h/v/cleared.vct", 1, false},
        {"http://h/v/kept.vct", 2, true},
        {"http://h/v/refused.til", 1, true},  // no pitches in the meta
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      url_t url{};
      get_url2(&url, LStr(c.url));
      resource_entry* entry = new_resource_entry(kResourceVector, &url);
      // The target's file name decides the vector's kind, so it has to be set before the creator
      // runs.
      set_resource_target(entry, &url);
      free_url(&url);
      (*vector_objects_of(entry))[7] = polygon2d{};
      qn_sexp* result = qv_new_vector(entry, nullptr, c.mode);
      // The std::string makes this a comparison of the characters and not of two pointers.
      EXPECT_EQ(get_type(result) == SEXP_ERROR, c.url == std::string("http://h/v/refused.til"));
      EXPECT_EQ(vector_objects_of(entry)->size(), c.kept ? 1u : 0u);
      drop_vector_objects(entry);
    }
  }));
}

}  // namespace
