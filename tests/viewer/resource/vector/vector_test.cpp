// Vector resources: kinds by file name, the tile pyramids of the ".pp" and
// ".til" kinds with their meta refusals, and the recursive pdb lock with
// its give-up waiter.
#include "viewer/resource/vector/draw_qz.h"
#include "viewer/resource/vector/pdb_lock.h"

#include "lang/values/env.h"
#include "runtime/lstring.h"
#include "runtime/scheduler/sleep_wake.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/trailer/trailer_walk.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using eval_test::LStr;

// A vector entry with a target URL and minimum rectangle, released at the
// end of its scope.
class VectorEntry {
 public:
  // A null target leaves the URL as init_resource_entry set it. The initialiser runs first, so
  // that it cannot wipe the target and rectangle written after it.
  VectorEntry(const char* target, qz_rect rect) {
    init_resource_entry(&entry_, kResourceVector, nullptr);
    if (target != nullptr) get_url2(&entry_.target_url, LStr(target));
    entry_.minrect = rect;
  }
  ~VectorEntry() { free_resource_entry(&entry_); }
  // Points into this object, so it must not be used after the scope ends.
  resource_entry* get() { return &entry_; }
  draw_qz& data() { return entry_.vector; }

 private:
  resource_entry entry_;
};

// Builds one name and value pair in the shape the creator looks for; a meta is a list of these.
qn_sexp* field(const char* name, qn_sexp* value) { return list(n_get_symbol(name), value); }

// The message is the second item of the error's detail. A second item that is not a string gives
// an empty text, which matches none of the expected messages.
std::string failure_of(qn_sexp* value) {
  if (get_type(value) != SEXP_ERROR) return "no error";
  qn_sexp* detail = as_error(value)->detail;
  qn_sexp* message = car(cdr(detail));
  std::string text;
  if (get_type(message) == SEXP_STRING) {
    for (const l_char* p = as_string(message)->text; *p != 0; ++p) text += static_cast<char>(*p);
  }
  return text;
}

// Only the last suffix counts, and it must match in full: "a.b.pp" is a ".pp" file, while
// "world.tile" and "world.til.x" are plain. A null name is plain as well.
TEST(VectorKind, ByTheTargetFileName) {
  const struct {
    const char* file;
    vector_kind kind;
  } cases[] = {{"world.til", kVectorTil}, {"world.pp", kVectorPp}, {"a.b.pp", kVectorPp},
               {"world.e2d", kVectorPlain}, {"world", kVectorPlain}, {"", kVectorPlain},
               {"world.tile", kVectorPlain}, {"world.til.x", kVectorPlain}};
  for (const auto& c : cases) EXPECT_EQ(vector_kind_of_file(LStr(c.file)), c.kind) << c.file;
  EXPECT_EQ(vector_kind_of_file(nullptr), kVectorPlain);
}

// The rectangle is widened by a hundredth on each side, so 1000 by 500 becomes 1020 by 510 with
// its origin at (-10, -5). The coarsest level takes half of that, 510 by 255, and each finer one
// half again; index 0 is the finest. A pitch is then raised where needed to 1,024 pixels at the
// finest level, a bound that doubles with each level.
TEST(VectorTiles, PpPitchesFromLevelsAndResolution) {
  draw_qz data{};
  ASSERT_EQ(set_pp_tiles(&data, 3, 1.0, {0, 0, 1000, 500}), nullptr);
  EXPECT_EQ(data.levels, 3);
  EXPECT_FLOAT_EQ(data.tile_origin.x, -10.0f);
  EXPECT_FLOAT_EQ(data.tile_origin.y, -5.0f);
  // Every level was finer than one 1,024-pixel tile: raised to it.
  const float expected[3] = {1024, 2048, 4096};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(data.pitches[i].x, expected[i]) << i;
    EXPECT_FLOAT_EQ(data.pitches[i].y, expected[i]) << i;
  }
  // At a coarse resolution the halving stands: (510, 255), (255, 127.5),
  // (127.5, 63.75).
  ASSERT_EQ(set_pp_tiles(&data, 3, 100.0, {0, 0, 1000, 500}), nullptr);
  const qz_point halved[3] = {{127.5f, 63.75f}, {255.0f, 127.5f}, {510.0f, 255.0f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(data.pitches[i].x, halved[i].x) << i;
    EXPECT_FLOAT_EQ(data.pitches[i].y, halved[i].y) << i;
  }
  // Only y below the bound of 10.24: x keeps its halving.
  ASSERT_EQ(set_pp_tiles(&data, 2, 100.0, {0, 0, 1000, 10}), nullptr);
  // The widened height is 10.2, so halving gives 5.1 and 2.55, both under their bounds: 1024 / 100
  // = 10.24 for the finest level and 20.48 for the next. Each axis is raised by itself.
  EXPECT_FLOAT_EQ(data.pitches[0].x, 255.0f);
  EXPECT_FLOAT_EQ(data.pitches[0].y, 10.24f);
  EXPECT_FLOAT_EQ(data.pitches[1].y, 20.48f);
}

TEST(VectorTiles, TilPitchesDoubleUntilOneTileCovers) {
  draw_qz data{};
  // Both start as true, so the false values expected below must have been written by the call.
  bool fine_x = true, fine_y = true;
  ASSERT_EQ(set_til_tiles(&data, 100, 100, 100.0, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr);
  // From 100 the pitch doubles to 200, 400, 800 and 1600, the first to cover the width of 1000,
  // which makes five levels.
  EXPECT_EQ(data.levels, 5);
  EXPECT_FLOAT_EQ(data.pitches[4].x, 1600.0f);
  EXPECT_FLOAT_EQ(data.pitches[4].y, 1600.0f);
  EXPECT_FLOAT_EQ(data.pitches[0].x, 100.0f);
  // The coarsest tile is centred on the rectangle: 500 - 1600 / 2 = -300 and 150 - 1600 / 2 =
  // -650.
  EXPECT_FLOAT_EQ(data.tile_origin.x, -300.0f);
  EXPECT_FLOAT_EQ(data.tile_origin.y, -650.0f);
  EXPECT_FALSE(fine_x);
  EXPECT_FALSE(fine_y);
  // At 1 pixel a unit the finest 100 is below 1,024: reported, not changed.
  ASSERT_EQ(set_til_tiles(&data, 100, 2000, 1.0, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr);
  EXPECT_EQ(data.levels, 5);
  // The flags go by axis: 100 units at 1 pixel each are under 1,024, while 2000 are over it.
  EXPECT_TRUE(fine_x);
  EXPECT_FALSE(fine_y);
  EXPECT_FLOAT_EQ(data.pitches[0].x, 100.0f);
}

TEST(VectorTiles, RefusesCountsAndSizesTheTableCannotHold) {
  draw_qz data{};
  bool fine_x, fine_y;
  // NaN needs its own case, because every ordered comparison with it is false and a plain test for
  // "not above zero" lets it through.
  const double bad[] = {0.0, -1.0, NAN, INFINITY};
  for (double value : bad) {
    EXPECT_NE(set_til_tiles(&data, value, 100, 1.0, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr) << value;
    EXPECT_NE(set_til_tiles(&data, 100, value, 1.0, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr) << value;
    EXPECT_NE(set_til_tiles(&data, 100, 100, value, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr) << value;
    EXPECT_NE(set_pp_tiles(&data, 3, value, {0, 0, 1000, 300}), nullptr) << value;
  }
  // The accepted range is 1 to 32 levels: both neighbours of the range are refused here and the
  // upper end is accepted on the next line.
  for (int levels : {0, -1, 33, 40000}) EXPECT_NE(set_pp_tiles(&data, levels, 1.0, {0, 0, 10, 10}), nullptr);
  EXPECT_EQ(set_pp_tiles(&data, 32, 1.0, {0, 0, 10, 10}), nullptr);
  // 32 levels are the most a pitch may need; more doublings are refused.
  EXPECT_EQ(set_til_tiles(&data, 1, 1, 1.0, {0, 0, std::ldexp(1.0f, 31), 1}, &fine_x, &fine_y), nullptr);
  // A pitch of 1 doubled 31 times reaches 2^31, which makes 32 levels with the first. A width of
  // 2^32 would need one more and is refused.
  EXPECT_EQ(data.levels, 32);
  EXPECT_NE(set_til_tiles(&data, 1, 1, 1.0, {0, 0, std::ldexp(1.0f, 32), 1}, &fine_x, &fine_y), nullptr);
  // Going from 1e-30 to 1000 would take about 110 doublings, far more than the table holds.
  EXPECT_NE(set_til_tiles(&data, 1e-30, 1e-30, 1.0, {0, 0, 1000, 300}, &fine_x, &fine_y), nullptr);
}

// Creates one entry of each kind from a meta, with the numbers of the tile tests above, so the
// creator must arrive at the same pitches and levels. Success is a null result.
TEST(VectorCreator, ReadsTheMetaOfEachKind) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    VectorEntry pp("http://h/world.pp", {0, 0, 1000, 500});
    qn_sexp* pp_meta = list(field("level", n_get_integer(3, nullptr)), field("resolution", get_floating(100.0, nullptr)));
    EXPECT_EQ(qv_new_vector(pp.get(), pp_meta, 0), nullptr);
    EXPECT_EQ(pp.data().kind, kVectorPp);
    EXPECT_EQ(pp.data().levels, 3);
    EXPECT_FLOAT_EQ(pp.data().pitches[2].x, 510.0f);
    // The meta has no field for this value, so 60 is what an entry has without one.
    EXPECT_FLOAT_EQ(pp.data().float_parameter, 60.0f);

    VectorEntry til("http://h/world.til", {0, 0, 1000, 300});
    qn_sexp* til_meta = list(field("pitch-x", get_floating(100.0, nullptr)), field("pitch-y", get_floating(100.0, nullptr)),
                             field("resolution", get_floating(100.0, nullptr)));
    EXPECT_EQ(qv_new_vector(til.get(), til_meta, 0), nullptr);
    EXPECT_EQ(til.data().kind, kVectorTil);
    EXPECT_EQ(til.data().levels, 5);

    // Mode 2 keeps everything, even with a meta that would be refused.
    EXPECT_EQ(qv_new_vector(til.get(), nullptr, 2), nullptr);
    EXPECT_EQ(til.data().levels, 5);

    // A plain vector has no tiles: it needs no meta and ends with zero levels.
    VectorEntry plain("http://h/world.e2d", {0, 0, 10, 10});
    EXPECT_EQ(qv_new_vector(plain.get(), nullptr, 0), nullptr);
    EXPECT_EQ(plain.data().kind, kVectorPlain);
    EXPECT_EQ(plain.data().levels, 0);
  }));
}

// An accepted meta first gives the entry five levels. The refused ones then come in mode 1, and
// the levels must still be 5 after each, so the meta has to be checked before anything is cleared.
TEST(VectorCreator, RefusedMetasLeaveTheEntryAsItWas) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    VectorEntry til("http://h/world.til", {0, 0, 1000, 300});
    qn_sexp* good = list(field("pitch-x", get_floating(100.0, nullptr)), field("pitch-y", get_floating(100.0, nullptr)),
                         field("resolution", get_floating(100.0, nullptr)));
    ASSERT_EQ(qv_new_vector(til.get(), good, 0), nullptr);
    // In order: a pitch of zero, no pitch-y, no resolution, and a negative resolution.
    const qn_sexp* refused[] = {
        list(field("pitch-x", get_floating(0.0, nullptr)), field("pitch-y", get_floating(100.0, nullptr)),
             field("resolution", get_floating(1.0, nullptr))),
        list(field("pitch-x", get_floating(100.0, nullptr)), field("resolution", get_floating(1.0, nullptr))),
        list(field("pitch-x", get_floating(100.0, nullptr)), field("pitch-y", get_floating(100.0, nullptr))),
        list(field("pitch-x", get_floating(100.0, nullptr)), field("pitch-y", get_floating(100.0, nullptr)),
             field("resolution", get_floating(-2.0, nullptr))),
    };
    for (const qn_sexp* meta : refused) {
      qn_sexp* result = qv_new_vector(til.get(), const_cast<qn_sexp*>(meta), 1);
      ASSERT_EQ(get_type(result), SEXP_ERROR);
      EXPECT_EQ(as_error(result)->code, 0x80040503u);
      EXPECT_EQ(failure_of(result), "resolution or level error");
      EXPECT_EQ(til.data().levels, 5);
    }
    VectorEntry pp("http://h/world.pp", {0, 0, 1000, 500});
    // The same bounds as in the tile test, now reached through the meta and reported as an error
    // value.
    for (int levels : {0, 33, -1}) {
      qn_sexp* meta = list(field("level", n_get_integer(levels, nullptr)), field("resolution", get_floating(1.0, nullptr)));
      EXPECT_EQ(failure_of(qv_new_vector(pp.get(), meta, 0)), "resolution or level error") << levels;
    }
    EXPECT_EQ(failure_of(qv_new_vector(pp.get(), list(field("level", get_floating(3.0, nullptr))), 0)),
              "resolution or level error");
  }));
}

// Two tasks and the pdb lock: the owner's nested takes, a plain waiter and a
// waiter that gives up once the resource turns error sensitive.
TEST(PdbLock, NestedTakesAndWaiters) {
  eval_test::start();
  // The task bodies capture nothing, so what they share is static. Statics keep their values
  // between runs, hence the resets below.
  static VectorEntry* entry;
  static keldar_test::Trace trace;
  static int give_up_result;
  static int owner_priority_after;
  static bool done;
  trace.clear();
  done = false;
  // Neither 0 nor -1, so a lock call that did not return cannot pass for a result.
  give_up_result = 99;
  ASSERT_TRUE(eval_test::in_task([] {
    init_vector();
    // On the heap because it is used by two separate in_task blocks; it is deleted at the end of
    // the test.
    entry = new VectorEntry("http://h/a.e2d", {0, 0, 1, 1});
    qv_new_vector(entry->get(), nullptr, 0);
    // In virtual seconds: the owner takes the lock twice at 0, the waiter asks at 1, the owner
    // releases once at 2 and again at 4. The waiter may get the lock only after the second
    // release.
    keldar_test::spawn("owner", 1, [] {
      EXPECT_EQ(lock_pdb_lock(entry->get(), 0), 0);
      // The owner was started at priority 1 and runs at 3 while it holds the lock.
      EXPECT_EQ(get_pri(nullptr), 3);
      EXPECT_EQ(lock_pdb_lock(entry->get(), 0), 0);
      EXPECT_EQ(entry->data().lock_depth, 2);
      trace.push_back("owner holds twice");
      sleep_sec(2);
      // Takes and releases are counted, so this one lowers the depth from 2 to 1 and the waiter
      // goes on sleeping.
      unlock_pdb_lock(entry->get());
      trace.push_back("owner released once");
      sleep_sec(2);
      unlock_pdb_lock(entry->get());
      // Read straight after the outer release, before the owner does anything else that could
      // change it.
      owner_priority_after = get_pri(nullptr);
      trace.push_back("owner released");
    });
    keldar_test::spawn("waiter", 2, [] {
      sleep_sec(1);
      EXPECT_EQ(lock_pdb_lock(entry->get(), 0), 0);
      trace.push_back("waiter took it");
      unlock_pdb_lock(entry->get());
      // Set by the waiter, the last to finish, so the loop below does not end while a task still
      // uses the entry.
      done = true;
    });
    while (!done) sleep_sec(1);
  }));
  EXPECT_EQ(trace, (keldar_test::Trace{"owner holds twice", "owner released once", "owner released",
                                       "waiter took it"}));
  // Back to its own priority after the outer release, not held at 3.
  EXPECT_EQ(owner_priority_after, 1);
  EXPECT_EQ(entry->data().lock_depth, 0);
  EXPECT_EQ(entry->data().lock_owner, nullptr);

  trace.clear();
  done = false;
  ASSERT_TRUE(eval_test::in_task([] {
    // The holder keeps the lock for 30 seconds, the quitter starts waiting at 1, and the resource
    // turns sensitive at 3. The quitter has to return then, long before the holder lets go, and
    // the trace order shows it.
    keldar_test::spawn("holder", 2, [] {
      lock_pdb_lock(entry->get(), 0);
      sleep_sec(30);
      unlock_pdb_lock(entry->get());
      trace.push_back("holder released");
      // The holder finishes last, so the entry is free of users when it is deleted below.
      done = true;
    });
    keldar_test::spawn("quitter", 2, [] {
      sleep_sec(1);
      // The second argument of 1 asks for a wait that can be given up; the other takes pass 0 and
      // wait until they get the lock.
      give_up_result = lock_pdb_lock(entry->get(), 1);
      trace.push_back("quitter returned");
      // A result of -1 means that the lock was not taken, and releasing it then would touch the
      // holder's lock.
      if (give_up_result == 0) unlock_pdb_lock(entry->get());
    });
    keldar_test::spawn("frames", 2, [] {
      sleep_sec(3);
      // The mark is off at first and reads 1 once it is set, so the quitter's return can be put
      // down to this change.
      EXPECT_EQ(test_pdb_err_sensitive(entry->get()), 0);
      trace.push_back("marked sensitive");
      pdb_err_sensitive(entry->get(), 1);
      EXPECT_EQ(test_pdb_err_sensitive(entry->get()), 1);
    });
    while (!done) sleep_sec(1);
  }));
  EXPECT_EQ(give_up_result, -1);
  EXPECT_EQ(trace, (keldar_test::Trace{"marked sensitive", "quitter returned", "holder released"}));
  delete entry;
}

TEST(PdbLock, ReportShowsLocksHeldTenSeconds) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_vector();
    VectorEntry entry("http://h/a.e2d", {0, 0, 1, 1});
    qv_new_vector(entry.get(), nullptr, 0);
    // open_memstream fills in the pointer and size when the stream is flushed or closed, so they
    // are read only after fclose. The buffer then belongs to the test and is released with free.
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // Shared by all the report calls: it is still 0 while nothing has been printed, and it keeps
    // the heading from being printed a second time.
    int flag = 0;
    // The report names the file and line of this call. The next line works out that number as its
    // own line minus one, so the two must stay directly next to each other, with no comment or
    // blank line between them.
    EXPECT_EQ(lock_pdb_lock(entry.get(), 0), 0);
    const int line = __LINE__ - 1;
    // Nine seconds is under the limit of ten, so the first report prints nothing. Three more make
    // the 12 seconds in the expected text.
    sleep_sec(9);
    see_draw_qz_lock(entry.get(), &flag, out);
    EXPECT_EQ(flag, 0);
    sleep_sec(3);
    see_draw_qz_lock(entry.get(), &flag, out);
    see_draw_qz_lock(entry.get(), &flag, out);
    unlock_pdb_lock(entry.get());
    // With the lock released this call adds no line, so the expected text has two lines for four
    // calls.
    see_draw_qz_lock(entry.get(), &flag, out);
    std::fclose(out);
    std::string expected = "LOCK INFO ====\n";
    for (int i = 0; i < 2; ++i) expected += "RESOURCE PDB 12sec :: " + std::string(__FILE__) + " " + std::to_string(line) + "\n";
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);
  }));
}

// A "p2d-trailer" value walks into the resource's objects under its pdb
// lock, which it leaves free; the minimum rectangle filters the points.
TEST(VectorTrailer, WalksARawValueUnderThePdbLock) {
  // Packs a small record with zlib, walks it and then tries two values that must be refused. The
  // lock depth is checked after both, because a path that returned early with the lock held would
  // block the next user.
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_vector();
    VectorEntry entry("http://h/a.e2d", {0, 0, 10, 10});
    qv_new_vector(entry.get(), nullptr, 0);
    // Short point list, code 9, points 1 at (1, 2) and 2 at (20, 2).
    const unsigned char record[] = {2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 9,
                                    0, 0, 0, 1, 0x3f, 0x80, 0, 0, 0x40, 0, 0, 0,
                                    0, 0, 0, 2, 0x41, 0xa0, 0, 0, 0x40, 0, 0, 0};
    unsigned char packed[128];
    // Holds the buffer's capacity on the way into compress and the packed length on the way out.
    // Very short data can grow when packed, and 128 bytes leave ample room for the 36 of the
    // record.
    uLongf packed_size = sizeof packed;
    ASSERT_EQ(compress(packed, &packed_size, record, sizeof record), Z_OK);
    vector_objects objects;
    trailer_walk_result result;
    ASSERT_TRUE(walk_vector_trailer(entry.get(), get_raw(packed, static_cast<std::int32_t>(packed_size)), &objects, &result));
    EXPECT_TRUE(result.complete);
    ASSERT_EQ(objects.count(9), 1u);
    // Of the two points only the first remains: x = 20 lies outside the rectangle, which ends at
    // 10.
    ASSERT_EQ(objects.at(9).points.size(), 1u);
    // Points are looked up by their own number from the record, not by position.
    EXPECT_FLOAT_EQ(objects.at(9).points.at(1).y, 2.0f);
    EXPECT_EQ(entry.data().lock_depth, 0);
    // Two refusals: a value that is not raw at all, and the raw record without compression, which
    // is not a zlib stream.
    EXPECT_FALSE(walk_vector_trailer(entry.get(), n_get_string("not raw"), &objects, &result));
    EXPECT_FALSE(walk_vector_trailer(entry.get(), get_raw(record, sizeof record), &objects, &result));
    EXPECT_EQ(entry.data().lock_depth, 0);
  }));
}

}  // namespace
