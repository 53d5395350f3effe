// Entries of the resource model through the resource cache itself, and
// RcacheEnable.
#include "lang/builtin/support.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/rcache/rs_files.h"
#include "tests/viewer/resource/serialise/serialise_support.h"
#include "viewer/resource/maps/map.h"
#include "viewer/resource/serialise/rcache_init.h"
#include "viewer/resource/serialise/rs_forms.h"
#include "viewer/resource/serialise/rs_serialise.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace serialise_test {
namespace {

// A clock for this file alone, so the modify time below is a fixed distance from now.
std::uint32_t g_now = 9000000;
std::uint32_t test_clock() { return g_now; }

TEST(SerialiseCache, StoredEntriesComeBackRebuiltWithTheirForms) {
  start();
  ASSERT_TRUE(eval_test::in_task([&] {
    const std::string folder = fresh_folder();
    set_rcache_clock(test_clock);
    set_rcache_dir_path(folder.c_str(), "cache");
    // Installed before anything is stored, because the cache needs the codec to turn an entry into
    // bytes and back.
    install_rs_entry_codec();
    enable_rcache(15);
    resource_entry* map = registered(kResourceMap, "http://h.example/c/m.map");
    map->modify = static_cast<std::int32_t>(g_now - 600);
    get_url2(&map->map.source_url, LStr("http://h.example/c/a.crd"));
    get_url2(&map->map.destination_url, LStr("http://h.example/c/b.crd"));
    ASSERT_EQ(map_add_point(map, LStr("p"), {0, 0}, {3, 3}), 0);
    rs_cache_request request;
    request.entry = map;
    request.data = rs_form_file_bytes(rs_form_from_text(LStr("(map-data (point-map))")));
    request.meta = rs_form_file_bytes(rs_form_from_text(LStr("(meta (src \"x\"))")));
    ASSERT_EQ(set_rs_resource_cache(&request), 0);
    // The folder is new, so the first file gets id 1; the path built for the .inf file below
    // relies on it.
    EXPECT_EQ(map->cache_file_id, 1);
    // Puts the stored entry on disk before it is asked for again.
    flush_rs_cache();

    rs_cache_request found;
    const std::u32string key = U"http://h.example/c/m.map";
    // Asks for all four parts although no third was stored. A missing part is not an error: the
    // call still gives 0 and leaves that part empty.
    ASSERT_EQ(get_rs_resource_cache(&found, key, kRsEntry | kRsData | kRsMeta | kRsThird), 0);
    auto* rebuilt = static_cast<resource_entry*>(found.entry);
    ASSERT_NE(rebuilt, nullptr);
    // A new object built from the file, not the one still registered, so the checks below test
    // what was saved.
    EXPECT_NE(rebuilt, map);
    EXPECT_EQ(rebuilt->cache_file_id, 1);
    EXPECT_EQ(found.result_flags, 1u);
    EXPECT_NE(rebuilt->flags & kEntryInCache, 0u);
    // points is the head of the list and carries no data; the one point added is its next.
    EXPECT_EQ(rebuilt->map.points.next->source.x, 0.0f);
    EXPECT_EQ(rebuilt->map.points.next->destination.y, 3.0f);
    ASSERT_TRUE(found.data.has_value());
    EXPECT_EQ(text_of(rs_form_text(rs_form_from_file_bytes(*found.data))), "(map-data (point-map))");
    EXPECT_EQ(text_of(rs_form_text(rs_form_from_file_bytes(*found.meta))), "(meta (src \"x\"))");
    EXPECT_FALSE(found.third.has_value());
    struct stat info;
    ASSERT_EQ(::stat(get_filepath_from_file_id(1, ".inf").c_str(), &info), 0);
    // The mask leaves the permission bits: the owner may read and write, nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    disable_rcache();
    set_rcache_dir_path(nullptr, nullptr);
    set_rcache_clock(nullptr);
  }));
}

TEST(SerialiseCache, RcacheEnableSetsTheFolderAndBothCaches) {
  start();
  const std::string folder = fresh_folder();
  ASSERT_TRUE(eval_test::in_task([&] {
    auto bind = [](qnisp_env* env) { register_native(env, "RcacheEnable", &qn_rcache_enable, 1, nullptr, 3, 3); };
    // Caching is off and the flags are 0 beforehand, so the 15 read below must come from the call
    // itself.
    disable_rcache();
    enable_rcache(0);
    EXPECT_EQ(eval_test::run("(RcacheEnable \"" + folder + "\" \"cache\")", bind), "()");
    EXPECT_EQ(get_rcache_flags(), 15u);
    // The path is kept with a slash at its end, so file names can be appended directly.
    EXPECT_EQ(get_rcache_dir_path(), folder + "/cache/");
    struct stat info;
    EXPECT_EQ(::stat((folder + "/cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A number for the folder and a symbol for the name are both refused, with the same error.
    EXPECT_EQ(eval_test::run("(RcacheEnable 3 \"cache\")", bind), "%E(L1 \"RcacheEnable\" 0x80030806 ())");
    EXPECT_EQ(eval_test::run("(RcacheEnable \"a\" (quote b))", bind), "%E(L1 \"RcacheEnable\" 0x80030806 ())");
    disable_rcache();
    set_rcache_dir_path(nullptr, nullptr);
  }));
}

}  // namespace
}  // namespace serialise_test
