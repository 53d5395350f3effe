// Damaged copies of every file of a 300-entry resource cache: cut short,
// zeroed and with single bits flipped, each file in turn. Whatever the
// damage, a look-up gives the URL's own description, data and meta forms
// or misses; it never hands out bytes that differ from what was stored.
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_records.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

namespace keldar_test {
namespace {

constexpr int kEntries = 300;

std::uint32_t test_clock() { return 9000000; }

std::u32string url(int n) {
  const std::string text = "keldar://damage/" + std::to_string(n);
  return std::u32string(text.begin(), text.end());
}
std::string data_form(int n) { return "(data " + std::to_string(n * 37 % 1000) + " (list a b))"; }
std::string meta_form(int n) { return "(meta (mr 0 0 " + std::to_string(n) + " 1))"; }

// A test entry: the URL and its number, written as a status record and a
// bibliography item holding both.
struct entry {
  std::u32string url;
  int n = 0;
};

std::u32string text_of(const recordlist_chain* piece) {
  std::u32string text;
  if (const l_char* t = rs_piece_text(piece))
    for (; *t != 0; ++t) text.push_back(static_cast<char32_t>(*t));
  return text;
}

std::u32string url_of(const void* e) { return static_cast<const entry*>(e)->url; }
std::int32_t stamp_of(const void*) { return 0; }
void set_id(void*, std::uint32_t) {}
int encode(const void* e, std::string* bytes) {
  const auto* it = static_cast<const entry*>(e);
  recordlist* first = rs_status_record();
  recordlist* bib = rs_append(first, new_rs_record(kRsBib, kRsBibSize));
  rs_set_i32(bib, 4, it->n);
  const std::string number = std::to_string(it->n);
  const std::u32string n32(number.begin(), number.end());
  rs_save_text(bib, it->url.data(), it->url.size());
  rs_save_text(bib, n32.data(), n32.size());
  const bool ok = rs_list_bytes(first, bytes);
  free_recordlist(first);
  return ok ? 0 : -1;
}
void* load(const std::string& bytes, rs_cache_request*) {
  recordlist* first = rs_list_from_bytes(bytes);
  entry* rebuilt = nullptr;
  if (rs_is_status(first) && first->next != nullptr && first->next->type == kRsBib && first->next->first != nullptr &&
      first->next->first->next != nullptr) {
    rebuilt = new entry;
    rebuilt->url = text_of(first->next->first);
    const std::u32string n = text_of(first->next->first->next);
    rebuilt->n = std::atoi(std::string(n.begin(), n.end()).c_str());
  }
  free_recordlist(first);
  return rebuilt;
}
const rs_entry_codec kCodec = {url_of, stamp_of, set_id, encode, load};

std::string read_bytes(const std::string& path) {
  const std::vector<unsigned char> bytes = file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void write_bytes(const std::string& path, const std::string& bytes) {
  cut_file(path, 0);
  if (!bytes.empty()) patch_file(path, 0, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Every damage of one file's bytes: cut to nothing, to half and by one
// byte; zeroed; and single bits flipped at `flips` places spread over it.
std::vector<std::pair<std::string, std::string>> damages_of(const std::string& bytes, int flips) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t length = bytes.size();
  for (std::size_t cut : {std::size_t{0}, length / 2, length - 1})
    if (cut < length) out.emplace_back("cut to " + std::to_string(cut), bytes.substr(0, cut));
  out.emplace_back("zeroed", std::string(length, '\0'));
  for (int k = 0; k < flips && length > 0; ++k) {
    const std::size_t bit = (static_cast<std::size_t>(k) * 8 * length / flips + static_cast<std::size_t>(k) * 13) %
                            (8 * length);
    std::string flipped = bytes;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    out.emplace_back("bit " + std::to_string(bit) + " flipped", flipped);
  }
  return out;
}

class RsDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = temp_store_path("damage");
    std::string pattern = file.substr(0, file.rfind('/')) + "/XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    set_rcache_clock(test_clock);
    set_rs_entry_codec(&kCodec);
    use(dir_);
    for (int n = 0; n < kEntries; ++n) {
      entry e{url(n), n};
      rs_cache_request request;
      request.entry = &e;
      request.data = data_form(n);
      request.meta = meta_form(n);
      ASSERT_EQ(set_rs_resource_cache(&request), 0) << n;
      ids_[request.file_id] = n;
    }
    disable_rcache();
    use(dir_);
  }
  void TearDown() override {
    disable_rcache();
    set_rcache_clock(nullptr);
    set_rcache_dir_path(nullptr, nullptr);
    set_rs_entry_codec(nullptr);
  }
  void use(const std::string& base) {
    disable_rcache();
    set_rcache_dir_path(base.c_str(), "cache");
    enable_rcache(0xC);
  }

  // Looks the URL up with every flag: a hit must be the URL's own entry
  // and forms (a form may be missing), anything else a miss. Counts hits.
  void expect_right_or_miss(int n, const std::string& what, int* hits) {
    rs_cache_request request;
    const int found = get_rs_resource_cache(&request, url(n), kRsEntry | kRsData | kRsMeta);
    auto* e = static_cast<entry*>(request.entry);
    if (found == 0) {
      ASSERT_NE(e, nullptr) << what;
      EXPECT_EQ(e->url, url(n)) << what;
      EXPECT_EQ(e->n, n) << what;
      if (request.data) EXPECT_EQ(*request.data, data_form(n)) << what;
      if (request.meta) EXPECT_EQ(*request.meta, meta_form(n)) << what;
      if (request.data && request.meta) ++*hits;
    }
    delete e;
    // The data form alone, without the description file.
    rs_cache_request data_only;
    if (get_rs_resource_cache(&data_only, url(n), kRsData) == 0 && data_only.data)
      EXPECT_EQ(*data_only.data, data_form(n)) << what << " (data alone)";
  }

  std::string dir_;
  std::map<std::uint32_t, int> ids_;  // file id -> entry number
};

TEST_F(RsDamageTest, DamagedResourceFilesAreRightOrMisses) {
  const std::string folder = dir_ + "/cache/";
  int damaged = 0, hits = 0, damaged_hits = 0;
  for (const auto& [id, n] : ids_) {
    for (const char* suffix : {".inf", ".str", ".mta"}) {
      const std::string path = get_filepath_from_file_id(id, suffix);
      const std::string original = read_bytes(path);
      ASSERT_FALSE(original.empty()) << path;
      for (const auto& [what, bytes] : damages_of(original, 3)) {
        const std::string label = path.substr(folder.size()) + " " + what;
        write_bytes(path, bytes);
        ++damaged;
        int before = damaged_hits;
        expect_right_or_miss(n, label, &damaged_hits);
        EXPECT_EQ(damaged_hits, before) << label << ": a damaged file was served as a whole hit";
        // Its neighbours are untouched and hit whole.
        expect_right_or_miss((n + 1) % kEntries, label + " (neighbour)", &hits);
        write_bytes(path, original);
      }
    }
  }
  EXPECT_GT(damaged, 3 * kEntries * 5);
  EXPECT_EQ(hits, damaged) << "every untouched neighbour hits";
  // Restored, every URL hits whole again.
  int whole = 0;
  for (int n = 0; n < kEntries; ++n) expect_right_or_miss(n, "restored", &whole);
  EXPECT_EQ(whole, kEntries);
}

TEST_F(RsDamageTest, DamagedIndexCopiesGiveRightFormsOrMisses) {
  disable_rcache();
  const std::string index = dir_ + "/cache/resource.rch";
  const std::string original = read_bytes(index);
  ASSERT_GT(original.size(), 96u);
  int copies = 0, hits = 0;
  for (const auto& [what, bytes] : damages_of(original, 60)) {
    SCOPED_TRACE(what);
    const std::string copy = dir_ + "-copy";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(dir_, copy, std::filesystem::copy_options::recursive);
    write_bytes(copy + "/cache/resource.rch", bytes);
    use(copy);
    for (int n = 0; n < kEntries; ++n) expect_right_or_miss(n, what, &hits);
    disable_rcache();
    ++copies;
    if (HasFailure()) break;
  }
  std::filesystem::remove_all(dir_ + "-copy");
  EXPECT_GE(copies, 60);
  // Most single flips land where the checker or the sums catch them, and
  // a few (free room, padding) leave the index whole: some copies still hit.
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace keldar_test
