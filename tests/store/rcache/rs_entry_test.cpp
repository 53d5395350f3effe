// Stores and look-ups of entries through the entry codec: the description
// file beside the forms, its crash-safe write, and the misses a missing,
// damaged or unwritable description file gives.
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_records.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldar_test {
namespace {

std::uint32_t g_now = 7000000;
std::uint32_t test_clock() { return g_now; }

// A test entry: its URL, and whether it may be written.
struct entry {
  std::u32string url;
  // When false, encode fails, which stands for an entry that has no written form.
  bool writable = true;
  // Filled in by set_id when the entry is stored and by load when it is rebuilt from its file.
  std::uint32_t file_id = 0;
};

std::u32string url_of(const void* e) { return static_cast<const entry*>(e)->url; }
std::int32_t stamp_of(const void*) { return 0; }
void set_id(void* e, std::uint32_t id) { static_cast<entry*>(e)->file_id = id; }
// Writes a status record followed by a bibliography record that holds the URL as its one piece of
// text; load expects this same order. The file id is not written, so storing an entry again gives
// the same bytes.
int encode(const void* e, std::string* bytes) {
  const auto* it = static_cast<const entry*>(e);
  if (!it->writable) return -1;
  recordlist* first = rs_status_record();
  recordlist* bib = rs_append(first, new_rs_record(kRsBib, kRsBibSize));
  rs_save_text(bib, it->url.data(), it->url.size());
  const bool ok = rs_list_bytes(first, bytes);
  free_recordlist(first);
  return ok ? 0 : -1;
}
// Counts the calls of load, so that a test can tell whether a look-up went as far as the
// description file.
int g_loads = 0;
// Rebuilds an entry from the bytes encode wrote, or gives nullptr if the records do not have the
// expected shape, which the look-up reports as a miss. The new entry belongs to whoever made the
// request and must be deleted there.
void* load(const std::string& bytes, rs_cache_request* request) {
  ++g_loads;
  recordlist* first = rs_list_from_bytes(bytes);
  entry* rebuilt = nullptr;
  if (rs_is_status(first) && first->next != nullptr && first->next->first != nullptr) {
    rebuilt = new entry;
    for (const l_char* c = rs_piece_text(first->next->first); c != nullptr && *c != 0; ++c)
      rebuilt->url.push_back(static_cast<char32_t>(*c));
    // The id comes from the request and not from the bytes, so the cache must have set it before
    // it calls load. The fixture's lookup compares the two.
    rebuilt->file_id = request->file_id;
  }
  free_recordlist(first);
  return rebuilt;
}
const rs_entry_codec kCodec = {url_of, stamp_of, set_id, encode, load};

std::u32string url(int n) {
  const std::string text = "keldar://e/" + std::to_string(n);
  return std::u32string(text.begin(), text.end());
}

class RsEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = temp_store_path("entries");
    std::string pattern = file.substr(0, file.rfind('/')) + "/XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    set_rcache_clock(test_clock);
    set_rcache_dir_path(dir_.c_str(), "cache");
    // The codec is registered before any store, since the cache knows entries only as untyped
    // pointers and needs these functions to get the URL and bytes out of them.
    set_rs_entry_codec(&kCodec);
    enable_rcache(0xC);
  }
  void TearDown() override {
    disable_rcache();
    set_rs_entry_codec(nullptr);
    set_rcache_clock(nullptr);
    set_rcache_dir_path(nullptr, nullptr);
  }
  // The request carries no URL of its own; the cache gets it from the entry through url_of.
  int store(entry* e, const char* data) {
    rs_cache_request request;
    request.entry = e;
    request.data = std::string(data);
    return set_rs_resource_cache(&request);
  }
  // The rebuilt entry's URL ("" for none) and whether the look-up hit.
  std::pair<int, std::u32string> lookup(int n, int flags = kRsEntry) {
    rs_cache_request request;
    const int found = get_rs_resource_cache(&request, url(n), flags);
    std::u32string rebuilt;
    if (auto* e = static_cast<entry*>(request.entry)) {
      rebuilt = e->url;
      EXPECT_EQ(e->file_id, request.file_id);
      // The cache hands over the rebuilt entry, so it is freed here after its URL has been copied.
      delete e;
    }
    return {found, rebuilt};
  }
  std::string dir_;
};

TEST_F(RsEntryTest, DescriptionFileBesideTheFormsRebuildsTheEntry) {
  entry e{url(1)};
  ASSERT_EQ(store(&e, "(d)"), 0);
  EXPECT_EQ(e.file_id, 1u);
  const std::string inf = get_filepath_from_file_id(1, ".inf");
  struct stat info;
  ASSERT_EQ(::stat(inf.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(inf + ".tmp"));
  EXPECT_EQ(lookup(1), std::make_pair(0, url(1)));
  // Flag 1 clear: the file is not read.
  const int loads = g_loads;
  // The look-up still succeeds with the data flag alone, and the unchanged count shows that load
  // was not called.
  EXPECT_EQ(lookup(1, kRsData).first, 0);
  EXPECT_EQ(g_loads, loads);
}

TEST_F(RsEntryTest, MissingDamagedOrUnwritableFilesAreMisses) {
  struct Case {
    const char* what;
    std::function<void(const std::string& inf)> harm;
  };
  // Each harm gets the path of one description file and leaves the form beside it alone. They
  // cover a file that is gone, one that ends too early, and two that keep their length but have
  // changed bytes.
  const Case cases[] = {
      {"missing", [](const std::string& inf) { ASSERT_EQ(::unlink(inf.c_str()), 0); }},
      {"cut inside a record", [](const std::string& inf) { cut_file(inf, file_length(inf) - 3); }},
      {"a foreign record type", [](const std::string& inf) { patch_file(inf, 16, be16(1281)); }},
      {"another version", [](const std::string& inf) { patch_file(inf, 6, {'9'}); }},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The number goes up first, so the cases use URLs 11 to 14 and none of them meets an entry
    // left by another.
    entry e{url(++n)};
    ASSERT_EQ(store(&e, "(d)"), 0);
    // The description file is in its place as soon as the store returns, so it can be harmed
    // without a flush.
    c.harm(get_filepath_from_file_id(e.file_id, ".inf"));
    EXPECT_EQ(lookup(n), std::make_pair(-1, std::u32string()));
    // The entry stays in the index: its forms are still served.
    rs_cache_request request;
    // Asking for the data alone does not touch the description file, so damage there does not cost
    // the form.
    EXPECT_EQ(get_rs_resource_cache(&request, url(n), kRsData), 0);
    EXPECT_EQ(request.data, "(d)");
    // A new store writes the file again and the look-up hits.
    ASSERT_EQ(store(&e, "(d)"), 0);
    EXPECT_EQ(lookup(n), std::make_pair(0, url(n)));
  }
}

TEST_F(RsEntryTest, EntryNotToBeWrittenStoresNoForm) {
  entry e{url(2)};
  e.writable = false;
  // The entry is encoded before any file is written, so a failure there leaves neither a form nor
  // a description under id 1, the first id a new folder would give out.
  EXPECT_EQ(store(&e, "(d)"), -1);
  EXPECT_FALSE(std::filesystem::exists(get_filepath_from_file_id(1, ".str")));
  EXPECT_FALSE(std::filesystem::exists(get_filepath_from_file_id(1, ".inf")));
}

TEST_F(RsEntryTest, FailedDescriptionWriteIsReportedAndKeepsTheOldFile) {
  entry e{url(3)};
  ASSERT_EQ(store(&e, "(d)"), 0);
  const std::string inf = get_filepath_from_file_id(e.file_id, ".inf");
  const std::vector<unsigned char> before = file_bytes(inf);
  // A directory at the temporary name keeps the new description from being written there, and the
  // file under the final name is not touched.
  ASSERT_EQ(::mkdir((inf + ".tmp").c_str(), 0700), 0);
  EXPECT_EQ(store(&e, "(d2)"), -1);
  EXPECT_EQ(file_bytes(inf), before);
  // The entry still hits because encode writes just the URL: the old file holds the same bytes the
  // failed store was about to write.
  EXPECT_EQ(lookup(3), std::make_pair(0, url(3)));
  ASSERT_EQ(::rmdir((inf + ".tmp").c_str()), 0);
}

// Another process holding the index keeps this one's entries and their
// description files away from it: it goes without the cache and writes
// nothing, and the holder's files are never truncated.
TEST_F(RsEntryTest, AnotherProcessHoldingTheIndexIsLeftAlone) {
  entry e{url(4)};
  ASSERT_EQ(store(&e, "(held)"), 0);
  // Closes the index and gives up its lock, without which the child could never take the lock and
  // signal the parent.
  flush_rs_cache();
  const std::string index = dir_ + "/cache/resource.rch";
  const std::string inf = get_filepath_from_file_id(e.file_id, ".inf");
  const std::vector<unsigned char> inf_before = file_bytes(inf);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(index.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    ::write(ready[1], "x", 1);
    ::sleep(2);
    ::_exit(0);
  }
  char byte;
  // Returns once the child holds the lock, so the stores and the look-up below really meet a
  // locked index.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  entry other{url(5)};
  EXPECT_EQ(store(&other, "(x)"), -1);
  EXPECT_EQ(store(&e, "(replaced)"), -1);
  EXPECT_EQ(lookup(4).first, -1);
  EXPECT_EQ(file_bytes(inf), inf_before);
  // Id 2 is the one the refused store of URL 5 would have taken, so a file under it would show
  // that something was written.
  EXPECT_FALSE(std::filesystem::exists(get_filepath_from_file_id(2, ".inf")));
  int status;
  ::waitpid(child, &status, 0);
  // After the child has ended, the entry is found again with the description it had before the
  // lock.
  EXPECT_EQ(lookup(4), std::make_pair(0, url(4)));
}

}  // namespace
}  // namespace keldar_test
