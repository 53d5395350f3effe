/*
 * Runs the resource cache against real files in a temporary folder and checks both what its calls
 * return and what they leave on disk. Most tests store and look up numbered URLs through the
 * fixture's helpers, then flush the cache before they read or patch the index. The clock, folder,
 * limit and enable bits are process-wide, so the fixture sets them before every test. A fresh
 * folder hands out file ids from 1, which is why tests can name the files of a URL they have just
 * stored.
 */
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/control/rcache_blk.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"
#include "store/tree/favt_types.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldar_test {
namespace {

// The cache reads this in place of the system time, so a test moves time by assigning to it. The
// fixture puts it back to 5000000 before each test.
std::uint32_t g_now = 5000000;
std::uint32_t test_clock() { return g_now; }

std::u32string url(int n) {
  const std::string text = "keldar://t/" + std::to_string(n);
  return std::u32string(text.begin(), text.end());
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

class RcacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    favt_check_victims = true;
    const std::string file = temp_store_path("rcache");
    // Each test gets a folder of its own below the process's temporary one.
    std::string pattern = file.substr(0, file.rfind('/')) + "/XXXXXX";
    // mkdtemp replaces the six X characters inside the string's own buffer, so the pattern holds
    // the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    set_rcache_clock(test_clock);
    set_rcache_dir_path(dir_.c_str(), "cache");
    folder_ = dir_ + "/cache/";
    index_ = folder_ + "resource.rch";
    // The limit outlives a test, and one test lowers it to 5, so it is raised again here.
    set_max_rs_cache_counter(10000);
    g_now = 5000000;
    enable_rcache(0xC);
  }
  void TearDown() override {
    // The cache is switched off while its clock and folder are still set; both are taken away
    // after that.
    disable_rcache();
    set_rcache_clock(nullptr);
    set_rcache_dir_path(nullptr, nullptr);
  }
  // Stores a form without an entry, so the request itself must carry the URL. Such forms-only
  // resources get the 30-day expiry of 2592000 seconds.
  int store(int n, const std::string& data) {
    rs_cache_request request;
    request.url = url(n);
    request.data = data;
    return set_rs_resource_cache(&request);
  }
  // Gives nullopt both for a URL that misses and for a hit whose data file is gone. A test that
  // must tell the two apart calls get_rs_resource_cache itself.
  std::optional<std::string> lookup(int n) {
    rs_cache_request request;
    if (get_rs_resource_cache(&request, url(n), kRsData) != 0) return std::nullopt;
    return request.data;
  }
  // Flushes first, because the file shows the finished state only once the index is closed. The
  // header is decoded from byte 40, and 72 bytes are the least that hold it whole, as the URL root
  // follows at 72.
  rs_header header_on_disk() {
    flush_rs_cache();
    const std::vector<unsigned char> bytes = file_bytes(index_);
    rs_header header;
    EXPECT_TRUE(bytes.size() >= 72 && decode_rs_header(bytes.data() + 40, &header));
    return header;
  }
  std::string dir_, folder_, index_;
};

// The joined path has one slash between its parts and one at its end, whether or not the inputs
// bring their own. An empty part adds no second slash.
TEST(CacheFolder, JoinsBaseAndSubFolder) {
  struct Case {
    const char* base;
    const char* dir;
    const char* folder;
  } cases[] = {{"/a/b", "cache", "/a/b/cache/"}, {"/a/b/", "cache/", "/a/b/cache/"}, {"/a/b", "", "/a/b/"},
               {"", "cache", "/cache/"}};
  for (const Case& c : cases) EXPECT_EQ(join_rcache_dir(c.base, c.dir), c.folder) << c.base << " + " << c.dir;
  const std::string file = temp_store_path("folder");
  // Neither "made" nor "here" exists yet, so the folder has to be created together with its
  // parents.
  const std::string base = file.substr(0, file.rfind('/')) + "/made/here";
  set_rcache_dir_path(base.c_str(), "cache");
  EXPECT_EQ(get_rcache_dir_path(), base + "/cache/");
  struct stat info;
  ASSERT_EQ(::stat((base + "/cache").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(get_rcache_file_name("resource.rch"), base + "/cache/resource.rch");
  // With no folder set, both path calls give an empty string and not a path relative to the
  // working directory.
  set_rcache_dir_path(nullptr, nullptr);
  EXPECT_EQ(get_rcache_dir_path(), "");
  EXPECT_EQ(get_rcache_file_name("resource.rch"), "");
}

TEST(ResourceCacheFormat, FileIdsAndStems) {
  // Ids stay within 1 to 0x7FFFFFFF: 0 is never an id, and the value after the highest one starts
  // again at 1.
  EXPECT_EQ(round_file_id(0), 1u);
  EXPECT_EQ(round_file_id(-1), 0x7FFFFFFFu);
  EXPECT_EQ(round_file_id(0x80000000LL), 1u);
  EXPECT_EQ(round_file_id(0x7FFFFFFF + 1LL), 1u);
  // The four bytes of the id, highest first, become three directories and a file name, each in
  // three decimal digits: 0x00010203 gives 0, 1, 2 and 3.
  EXPECT_EQ(rs_file_stem(1), "f000/f000/f000/f001");
  EXPECT_EQ(rs_file_stem(0x7FFFFFFF), "f127/f255/f255/f255");
  EXPECT_EQ(rs_file_stem(0x00010203), "f000/f001/f002/f003");
}

TEST(ResourceCacheFormat, ExpiryRule) {
  // Without an entry the life is 30 days, and with an entry but no modification time it is one
  // day. Otherwise it follows the age of the resource within bounds: an age of 60 seconds gives
  // 120, ten days give ten days, and a year is held to 30 days.
  const std::uint32_t now = 100000000;
  struct Case {
    bool entry;
    std::int32_t modified;
    std::uint32_t expiry;
  } cases[] = {{false, 0, now + 2592000},           {true, 0, now + 86400},
               {true, static_cast<std::int32_t>(now - 60), now + 120},
               {true, static_cast<std::int32_t>(now - 864000), now + 864000},
               {true, static_cast<std::int32_t>(now - 31536000), now + 2592000}};
  for (const Case& c : cases) EXPECT_EQ(rs_expiry(now, c.entry, c.modified), c.expiry) << c.modified;
}

TEST_F(RcacheTest, NewIndexIs96BytesAndFilesArePrivate) {
  ASSERT_EQ(store(1, "(a)"), 0);
  // Purging the one entry brings the index back to its empty size: the header ends at 72, and the
  // two empty roots take 12 bytes each, 72 to 84 and 84 to 96. The next id stays at 2, so purging
  // does not give id 1 back.
  purge_rs_cache(url(1));
  const rs_header header = header_on_disk();
  EXPECT_EQ(file_length(index_), 96u);
  EXPECT_EQ(header.url_root, 72u);
  EXPECT_EQ(header.timer_root, 84u);
  EXPECT_EQ(header.entries, 0u);
  EXPECT_EQ(header.flags, 0u);
  EXPECT_EQ(header.next_id, 2u);
  struct stat info;
  ASSERT_EQ(::stat(index_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RcacheTest, StoresAndRefreshesFormsKeepingTheFileId) {
  ASSERT_EQ(store(7, "(first)"), 0);
  EXPECT_EQ(lookup(7), "(first)");
  ASSERT_EQ(store(7, "(second)"), 0);
  EXPECT_EQ(lookup(7), "(second)");
  EXPECT_EQ(lookup(8), std::nullopt);
  const rs_header header = header_on_disk();
  EXPECT_EQ(header.entries, 1u);
  // The second store wrote over the files of id 1. Had it taken a new id, next_id would be 3.
  EXPECT_EQ(header.next_id, 2u);
  const store_check_result check = check_store_file(index_.c_str(), rs_check_keys());
  EXPECT_TRUE(check.ok) << describe(check);
}

// A look-up makes no folder: one whose files' folder is gone misses and
// leaves it gone; the next store makes it again.
TEST_F(RcacheTest, ALookUpMakesNoFolderAndAStoreMakesTheOneItNeeds) {
  ASSERT_EQ(store(5, "(kept)"), 0);
  const std::string form = get_filepath_from_file_id(1, ".str");
  const std::string folder = form.substr(0, form.rfind('/'));
  // Removes the innermost directory with the form in it, while the index still lists the URL.
  ASSERT_GT(std::filesystem::remove_all(folder), 0u);
  EXPECT_EQ(lookup(5), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder));
  ASSERT_EQ(store(5, "(again)"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(lookup(5), "(again)");
}

// The files of a batch of stores are synced together, once, when the
// index that lists them is closed; a batch of look-ups syncs nothing.
TEST_F(RcacheTest, ABatchOfStoresIsSyncedOnceWhenTheIndexCloses) {
  // The counter runs for the whole process, so the test compares it with its value at the start.
  const int before = rs_file_syncs();
  for (int n = 0; n < 20; ++n) ASSERT_EQ(store(n, "(form " + std::to_string(n) + ")"), 0);
  EXPECT_EQ(rs_file_syncs(), before);
  flush_rs_cache();
  EXPECT_EQ(rs_file_syncs(), before + 1);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(lookup(n), "(form " + std::to_string(n) + ")");
  flush_rs_cache();
  EXPECT_EQ(rs_file_syncs(), before + 1);
  // The closed index is whole: no write-in-progress mark is left on it.
  EXPECT_EQ(header_on_disk().flags & kRsWriteInProgress, 0u);
}

TEST_F(RcacheTest, FailedFormWriteIsReportedAndServesNeitherForm) {
  ASSERT_EQ(store(4, "(old)"), 0);
  const std::string form = get_filepath_from_file_id(1, ".str");
  struct stat info;
  ASSERT_EQ(::stat(form.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A form whose temporary file cannot be made: a directory in its way.
  ASSERT_EQ(::mkdir((form + ".tmp").c_str(), 0700), 0);
  EXPECT_EQ(store(4, "(new)"), -1);
  // The entry vouches for the new bytes only, so the old file left in
  // place misses rather than pass for the new form.
  EXPECT_TRUE(exists(form));
  EXPECT_EQ(lookup(4), std::nullopt);
  ASSERT_EQ(::rmdir((form + ".tmp").c_str()), 0);
  EXPECT_EQ(store(4, "(new)"), 0);
  EXPECT_EQ(lookup(4), "(new)");
}

TEST_F(RcacheTest, MissingFormIsNullButTheLookUpSucceeds) {
  ASSERT_EQ(store(3, "(x)"), 0);
  ASSERT_EQ(::unlink(get_filepath_from_file_id(1, ".str").c_str()), 0);
  rs_cache_request request;
  // The index entry is found, so the call succeeds and fills in the file id, while the absent data
  // is left without a value.
  EXPECT_EQ(get_rs_resource_cache(&request, url(3), kRsData | kRsMeta), 0);
  EXPECT_FALSE(request.data.has_value());
  EXPECT_EQ(request.file_id, 1u);
}

TEST_F(RcacheTest, ExpiresOneSecondAfterItsTime) {
  ASSERT_EQ(store(1, "(a)"), 0);
  // 5000000 + 2592000 = 7592000. At that very second the form is still served; at 7592001 the
  // look-up misses and also removes the file and the index entry.
  const std::uint32_t expiry = g_now + 2592000;
  g_now = expiry;
  EXPECT_EQ(lookup(1), "(a)");
  g_now = expiry + 1;
  EXPECT_EQ(lookup(1), std::nullopt);
  EXPECT_FALSE(exists(get_filepath_from_file_id(1, ".str")));
  EXPECT_EQ(header_on_disk().entries, 0u);
}

TEST_F(RcacheTest, OverTheLimitTheSoonestExpiringGo) {
  set_max_rs_cache_counter(5);
  for (int n = 0; n < 8; ++n) {
    // Each store comes one second later and so expires one second later. With room for five, URLs
    // 0, 1 and 2 are pushed out along with their files, which have ids 1 to 3.
    g_now = 5000000 + n;
    ASSERT_EQ(store(n, std::to_string(n)), 0);
  }
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(lookup(n).has_value(), n >= 3) << n;
    EXPECT_EQ(exists(get_filepath_from_file_id(n + 1, ".str")), n >= 3) << n;
  }
  EXPECT_EQ(header_on_disk().entries, 5u);
}

TEST_F(RcacheTest, FileIdSearchSkipsAnyFileTheIndexDoesNotList) {
  // A form file alone marks an id as taken: forms-only entries have no
  // description file, and an id whose old files exist is never handed out.
  ASSERT_EQ(store(8, "(first)"), 0);
  for (std::uint32_t id : {2u, 3u}) ASSERT_EQ(write_file_atomic(get_filepath_from_file_id(id, ".str"), "(old)"), 0);
  ASSERT_EQ(store(9, "(new)"), 0);
  rs_cache_request request;
  ASSERT_EQ(get_rs_resource_cache(&request, url(9), kRsData), 0);
  // URL 8 took id 1, and 2 and 3 are passed over because their files exist, so the new form gets 4
  // and the next search starts at 5.
  EXPECT_EQ(request.file_id, 4u);
  EXPECT_EQ(request.data, "(new)");
  EXPECT_EQ(header_on_disk().next_id, 5u);
}

TEST_F(RcacheTest, AnEntryWithoutFileSumsMissesAndIsMadeAnew) {
  ASSERT_EQ(store(5, "(five)"), 0);
  ASSERT_EQ(store(6, "(six)"), 0);
  flush_rs_cache();
  // An entry as an older run wrote it: the URL's zero word and nothing
  // that reads as the sums behind it.
  const std::vector<unsigned char> bytes = file_bytes(index_);
  const std::vector<unsigned char> mark = be32(0x4B534D31u);
  std::size_t at = 0;
  while (at + 4 <= bytes.size() && !std::equal(mark.begin(), mark.end(), bytes.begin() + at)) ++at;
  // If the mark is not found, the scan ends at size - 3 and this check stops the test before it
  // patches past the end. The first mark found has to belong to URL 5, as the look-ups below
  // expect 5 to miss and 6 to hit.
  ASSERT_LT(at + 4, bytes.size());
  patch_file(index_, at, be32(0));
  const std::string old_form = get_filepath_from_file_id(1, ".str");
  ASSERT_TRUE(exists(old_form));
  // A miss, not an error: the other entry and the index stay as they are.
  EXPECT_EQ(lookup(5), std::nullopt);
  EXPECT_EQ(lookup(6), "(six)");
  // Stored again, the URL gets an entry with sums and its old files go.
  ASSERT_EQ(store(5, "(five again)"), 0);
  EXPECT_EQ(lookup(5), "(five again)");
  EXPECT_FALSE(exists(old_form));
  EXPECT_EQ(lookup(6), "(six)");
  EXPECT_EQ(header_on_disk().entries, 2u);
}

TEST_F(RcacheTest, RemadeIndexRemovesTheFilesItNoLongerLists) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& index);
  } cases[] = {
      {"left open by a process that died", [](const std::string& index) { patch_file(index, 40 + 24, be32(1)); }},
      {"index removed", [](const std::string& index) { ASSERT_EQ(::unlink(index.c_str()), 0); }},
      {"index zeroed", [](const std::string& index) { patch_file(index, 0, std::vector<unsigned char>(96, 0)); }},
  };
  // Every round ends with an empty index, but after the first round next_id is already 2. The 30
  // stores then take ids 2 to 31 instead of 1 to 30, and id 7 is among them either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int n = 0; n < 30; ++n) ASSERT_EQ(store(n, "(one)"), 0);
    // The index must be closed before it is damaged, so that the next look-up opens the damaged
    // file.
    flush_rs_cache();
    const std::string left_over = get_filepath_from_file_id(7, ".str");
    ASSERT_TRUE(exists(left_over));
    // A temporary that a killed writer left, and a file of the folder's
    // own that is no per-resource file.
    ASSERT_EQ(write_file_atomic(left_over + ".tmp", "(half"), 0);
    ASSERT_EQ(write_file_atomic(folder_ + "keep.txt", "x"), 0);
    c.damage(index_);
    EXPECT_EQ(lookup(1), std::nullopt);
    EXPECT_FALSE(exists(left_over));
    EXPECT_FALSE(exists(left_over + ".tmp"));
    EXPECT_FALSE(exists(folder_ + "f000")) << "the emptied directories go too";
    EXPECT_TRUE(exists(folder_ + "keep.txt"));
    ASSERT_EQ(store(2, "(two)"), 0);
    rs_cache_request request;
    ASSERT_EQ(get_rs_resource_cache(&request, url(2), kRsData), 0);
    // The remade index counts from 1 again, which is possible because the old files are gone and
    // cannot mark their ids as taken.
    EXPECT_EQ(request.file_id, 1u);
    EXPECT_EQ(request.data, "(two)");
    EXPECT_EQ(lookup(1), std::nullopt);
    ASSERT_EQ(::unlink((folder_ + "keep.txt").c_str()), 0);
    purge_rs_cache(url(2));
  }
}

TEST_F(RcacheTest, DamagedIndexIsRemadeNotFatal) {
  // The offsets follow the layout of the index: the header starts at 40, the URL root at 72, and
  // the first bytes behind the two roots at 96.
  struct Damage {
    const char* what;
    std::uint64_t offset;
    std::vector<unsigned char> bytes;
  } damages[] = {{"URL root turned into a node", 72, be16(258)},
                 {"timer root position past the end", 40 + 16, be32(0x00FFFFFF)},
                 {"version", 44, {'9', '.', '9', 0}},
                 {"record length", 98, be16(3)}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    for (int n = 0; n < 20; ++n) ASSERT_EQ(store(n, "(v)"), 0);
    flush_rs_cache();
    patch_file(index_, d.offset, d.bytes);
    EXPECT_EQ(lookup(3), std::nullopt);
    EXPECT_EQ(store(100, "(w)"), 0);
    EXPECT_EQ(lookup(100), "(w)");
    // Only the URL stored after the damage is listed; none of the 20 earlier ones is carried over
    // into the remade index.
    EXPECT_EQ(header_on_disk().entries, 1u);
    const store_check_result check = check_store_file(index_.c_str(), rs_check_keys());
    EXPECT_TRUE(check.ok) << describe(check);
    purge_rs_cache(url(100));
  }
}

TEST_F(RcacheTest, ReadBitIsNeededForLookUps) {
  ASSERT_EQ(store(1, "(a)"), 0);
  // 0xC is 0x4 and 0x8 together. With 0x8 clear a look-up misses, but the entry stays and is
  // served again once the bit is back.
  enable_rcache(0x4);
  EXPECT_EQ(lookup(1), std::nullopt);
  enable_rcache(0xC);
  EXPECT_EQ(lookup(1), "(a)");
  disable_rcache();
  EXPECT_EQ(store(2, "(b)"), -1);
  EXPECT_EQ(header_on_disk().flags, 0u);
}

TEST_F(RcacheTest, AnotherProcessHoldingTheIndexIsLeftAlone) {
  ASSERT_EQ(store(1, "(a)"), 0);
  // The index must be closed and unlocked before the fork. Otherwise the child would wait in flock
  // for the parent while the parent waits in read for the child.
  flush_rs_cache();
  const std::vector<unsigned char> before = file_bytes(index_);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child opens the index anew because flock belongs to the open file, and a descriptor
    // inherited through fork would share the parent's lock.
    const int fd = ::open(index_.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::sleep(2);
    ::_exit(0);
  }
  char byte;
  // Blocks until the child has written its byte, which it does after taking the lock. The calls
  // below then run within the two seconds the child holds it.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(store(2, "(b)"), -1);      // goes without the cache
  EXPECT_EQ(lookup(1), std::nullopt);  // likewise
  EXPECT_EQ(file_bytes(index_), before);
  int status;
  ::waitpid(child, &status, 0);
  // The child's exit closed its descriptor and released the lock, so the same process can use the
  // cache again without being set up anew.
  EXPECT_EQ(lookup(1), "(a)");
  EXPECT_EQ(store(2, "(b)"), 0);
}

TEST_F(RcacheTest, LocalLockUpgradesWithoutWaitingAndBadUnlocksStop) {
  rcache_blk block;
  local_lock_rcache(&block);
  EXPECT_EQ(block.lock_state, kRcacheLocal);
  block.path = dir_ + "/lockfile";
  // The block is already held locally, and the read lock adds the shared lock on the file at this
  // path.
  EXPECT_EQ(rlock_rcache(&block), 0);
  EXPECT_EQ(block.general_mode, kGeneralShared);
  unlock_rcache(&block);
  EXPECT_EQ(block.lock_state, kRcacheFree);
  flush_general_lock(&block);
  // The block is already free, so a second unlock must end the process with a message naming the
  // function. EXPECT_DEATH runs the call in a child process, and the test itself goes on.
  EXPECT_DEATH(unlock_rcache(&block), "unlock_rcache");
}

}  // namespace
}  // namespace keldar_test
