/*
 * Checks how binary polygon records become objects, rings and boxes in a vector_store. A Python
 * script supplies both a compressed stream and the listing expected from it, and format renders
 * the parsed store in the same layout, so the main test is one string comparison. The other tests
 * feed raw records, cut short, damaged or repeated, to parse_trailer_records and look at the
 * record count, the complete flag, the dirty area and the objects left behind. A store keeps what
 * earlier parses put in it, so each cut and each bad case starts with a fresh one.
 */
#include "vector_test_support.h"
#include "viewer/vector/trailer_polygons.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The text must match the script's listing byte for byte, so a change to a format string or to the
// order of the lines has to be made in both.
std::string format(const vector_store& store, const trailer_parse& parse) {
  std::string out;
  char line[256];
  for (const auto& [code, o] : store.codes) {
    std::snprintf(line, sizeof line, "object %u kind %d fill %u %g line %u %g levels %d %d box %g %g %g %g\n", code,
                  o->kind, o->padding_color.cell, o->padding_color.weight, o->line_color.cell, o->line_color.weight,
                  o->level_low, o->level_high, o->box.x0, o->box.y0, o->box.x1, o->box.y1);
    out += line;
    // The ring is circular and o->ring itself is its head, not a point: the walk ends on coming
    // back to it, and an empty ring prints no point line.
    for (const object_point* p = o->ring.next; p != &o->ring; p = p->next) {
      std::snprintf(line, sizeof line, "point %u %u %g %g %d %d\n", code, p->id, p->x, p->y, p->level_low,
                    p->level_high);
      out += line;
    }
  }
  std::snprintf(line, sizeof line, "dirty %g %g %g %g\nrecords %zu complete %d\n", parse.dirty.x0, parse.dirty.y0,
                parse.dirty.x1, parse.dirty.y1, parse.records, parse.complete ? 1 : 0);
  return out + line;
}

// The output is limited to 1 MiB. Data that is damaged or inflates to more gives an empty string,
// which the caller asserts against.
std::string inflate_all(const std::string& z) {
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

std::string script(const char* what) { return run_command(std::string("python3 ") + KELDAR_VECTOR_TRAILER_SCRIPT + " " + what); }

}  // namespace

TEST(TrailerPolygons, PythonStreamGivesItsObjectsRingsLevelsAndBoxes) {
  const std::string stream = script("stream");
  const std::string expect = script("expect");
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(expect.empty());
  test_store s(qz_rect{0, 0, 20, 20});
  trailer_parse parse;
  ASSERT_TRUE(parse_trailer_stream(&s.store, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), &parse));
  EXPECT_EQ(format(s.store, parse), expect);
  // Every object with points is in the rect tree under its box.
  rt_entry* found = search_rect_point(&s.store.tree, s.store.minrect, 6.0f, 5.0f);
  std::set<std::uint32_t> codes;
  for (rt_entry* e = found; e != nullptr; e = e->next) codes.insert(e->object->code);
  free_rt_obj_list(found);
  EXPECT_EQ(codes, (std::set<std::uint32_t>{100, 0x80000001u}));
}

TEST(TrailerPolygons, EveryCutAppliesTheWholeRecordsBeforeIt) {
  const std::string raw = inflate_all(script("stream"));
  ASSERT_FALSE(raw.empty());
  // Cuts at record ends parse whole; every other cut stops at the last
  // whole record before it.
  std::size_t last_records = 0, whole = 0;
  for (std::size_t cut = 0; cut <= raw.size(); ++cut) {
    test_store s(qz_rect{0, 0, 20, 20});
    trailer_parse p = parse_trailer_records(&s.store, reinterpret_cast<const unsigned char*>(raw.data()), cut);
    EXPECT_GE(p.records, last_records) << cut;
    if (p.complete) {
      // whole counts the complete cuts so far, which equals the records expected here: the empty
      // cut is complete with 0 records, the end of the first record with 1, and so on to 8.
      EXPECT_EQ(p.records, whole) << cut;
      ++whole;
    }
    last_records = p.records;
  }
  EXPECT_EQ(last_records, 8u);
  EXPECT_EQ(whole, 9u);  // the empty cut and the end of each record
}

TEST(TrailerPolygons, BadRecordsEndTheParseAndKeepWhatWasApplied) {
  // A short list of one point, then the case under test.
  const unsigned char one[] = {2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 42, 0, 0, 0x80, 1, 0x40, 0, 0, 0, 0x40, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<unsigned char> tail;
  } cases[] = {
      {"unknown type", {9, 0, 0, 0}},
      {"head cut before the count", {2, 1, 0, 0, 0}},
      {"long head cut", {3, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff}},
      // Counts are unsigned: 0xffff short points or 2^32 - 1 long points
      // are claimed, far beyond the data, and nothing is sized by them.
      {"short count 0xffff", {2, 1, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 7}},
      {"long count 2^32-1", {3, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 7}},
      {"colour cut", {1, 0, 0, 1, 0x3f}},
  };
  for (const Case& c : cases) {
    // The good record goes in front of each bad tail, so a count of 1 means that it was applied
    // and the tail was not.
    std::vector<unsigned char> bytes(one, one + sizeof one);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    test_store s;
    trailer_parse p = parse_trailer_records(&s.store, bytes.data(), bytes.size());
    EXPECT_EQ(p.records, 1u) << c.name;
    EXPECT_FALSE(p.complete) << c.name;
    ASSERT_NE(search_obj(&s.store, 42), nullptr) << c.name;
    // The bytes 0x80, 1 in the short point come out as number 1 with the ring end mark.
    EXPECT_EQ(search_obj(&s.store, 42)->ring.next->id, 1u | kRingEnd) << c.name;
    EXPECT_FLOAT_EQ(p.dirty.x0, 2.0f) << c.name;
    // 7 is the code that the two overlong lists carry; a list with too few points must not leave
    // an object.
    EXPECT_EQ(search_obj(&s.store, 7), nullptr) << c.name;
  }
}

TEST(TrailerPolygons, RepeatedListLeavesTheIndexAndStillDirtiesTheArea) {
  const unsigned char rec[] = {2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5,
                               0, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0,    // (2, 2)
                               0, 0, 0, 1, 0x40, 0x80, 0, 0, 0x40, 0x80, 0, 0};  // (4, 4)
  test_store s;
  trailer_parse first = parse_trailer_records(&s.store, rec, sizeof rec);
  ASSERT_TRUE(first.complete);
  // Taken after the first parse, so memory kept by the second shows as a difference.
  const std::int64_t mem = obj_mem_size();
  trailer_parse again = parse_trailer_records(&s.store, rec, sizeof rec);
  EXPECT_EQ(obj_mem_size(), mem);  // no new point, entry or node
  EXPECT_FLOAT_EQ(again.dirty.x0, 2.0f);
  EXPECT_FLOAT_EQ(again.dirty.x1, 4.0f);
  EXPECT_EQ(search_obj(&s.store, 5)->point_count, 2);
  EXPECT_FALSE(parse_trailer_stream(&s.store, rec, sizeof rec, &again));  // not zlib
}

TEST(TrailerPolygons, EmptyMinimumRectangleDropsNoPoint) {
  const unsigned char rec[] = {2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0xc4, 0x7a, 0, 0, 0x44, 0x7a, 0, 0};
  test_store open;
  parse_trailer_records(&open.store, rec, sizeof rec);
  EXPECT_FLOAT_EQ(search_obj(&open.store, 5)->box.x0, -1000.0f);
  test_store bounded(qz_rect{0, 0, 10, 10});
  parse_trailer_records(&bounded.store, rec, sizeof rec);
  // The point (-1000, 1000) lies outside 0..10 and is dropped, but the object is still made, with
  // no points and an empty box.
  EXPECT_EQ(search_obj(&bounded.store, 5)->point_count, 0);
  EXPECT_TRUE(rect_is_empty(search_obj(&bounded.store, 5)->box));
}
