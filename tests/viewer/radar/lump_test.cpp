// Lumps: lump lists read into sorted entries and options, the links
// between lumps and coordinate-system nodes shared by two radars, and a
// lump's metadata read from a pmd-status reply.
#include "tests/viewer/radar/radar_test_support.h"

#include "runtime/url/url.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/lump/lump.h"
#include "viewer/radar/lump/lump_retrieval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::read;
using radar_test::utf8;

namespace {

std::string entries_of(const lr* list) {
  std::string out;
  for (const lr* e = list; e != nullptr; e = e->next)
    out += "[" + utf8(e->name.c_str()) + " " + utf8(e->path.c_str()) + " " + std::to_string(e->value1) + " " +
           std::to_string(e->order) + " " + std::to_string(e->value3) + "]";
  return out;
}

}  // namespace

TEST(LumpList, EntriesSortedAndOptionsRead) {
  radar_test::start();
  struct row {
    const char* form;
    const char* name;  // the name filter, or null
    const char* entries;
    int changed;
    const char* lump;  // the lump option, or "" for none
  };
  const row rows[] = {
      // The first element is a header; entries sort by order, then name.
      {R"(((lumps) (entry "b" "pb" 1 2) (entry "a" "pa" 1 2 5) (entry "c" "pc" 7 1)))", nullptr,
       "[c pc 7 1 9][a pa 1 2 5][b pb 1 2 9]", 0, ""},
      // Order 0 is taken without a filter, and only by name with one.
      {R"(((lumps) (entry "z" "p" 1 0) (entry "y" "p" 1 0)))", nullptr, "[y p 1 0 9][z p 1 0 9]", 0, ""},
      {R"(((lump) (entry "z" "p" 1 0) (entry "y" "p" 1 0) (option (lump "/db/"))))", "y", "[y p 1 0 9]", 1, "/db/"},
      // A lump option whose name is not listed is dropped.
      {R"(((lump) (entry "a" "p" 1 1) (option (lump "/db/"))))", "b", "[a p 1 1 9]", 1, ""},
      // Shapes other than the Part's are skipped; a later lump option wins.
      {R"(((lump) (entry "a" 3 1 1) (entry "b" "p" 1) (entry "c" "p" 1 1 9 9) (junk) 7
           (option (lump "/x/") (destroy 3) (fade 1 2) (lump 5) (lump "/y/"))))",
       nullptr, "", 0, "/y/"},
      {"()", nullptr, "", 0, ""},
      {"7", nullptr, "", 0, ""},
  };
  ASSERT_TRUE(in_task([&] {
    for (const row& r : rows) {
      lump_opt opt;
      std::vector<LStr> names;
      if (r.name != nullptr) names.emplace_back(r.name);
      lr* list = get_lr(&opt, read(r.form), r.name != nullptr ? names[0].c_str() : nullptr);
      EXPECT_EQ(entries_of(list), r.entries) << r.form;
      EXPECT_EQ(opt.changed, r.changed) << r.form;
      EXPECT_EQ(opt.lump ? utf8(opt.lump->c_str()) : std::string(), r.lump) << r.form;
      free_lr(list);
    }
    lump_opt opt;
    free_lr(get_lr(&opt, read("((lump) (option (destroy 3) (launch 4294967297) (fade 6)))"), nullptr));
    EXPECT_EQ(opt.destroy, 3);
    EXPECT_EQ(opt.launch, 1);  // the low 32 bits
    EXPECT_EQ(opt.fade[0], 6);
    EXPECT_EQ(opt.fade[1], 0);
  }));
}

TEST(LumpList, InsertedCopyGoesByKeyThenNameAndTakesThePath) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    lr* list = get_lr(nullptr, read(R"(((lumps) (entry "a" "p" 1 1) (entry "c" "p" 1 3)))"), nullptr);
    lr extra;
    extra.name = LStr("b").c_str();
    extra.path = LStr("old").c_str();
    extra.order = 1;
    list = xx_insert_lr(list, &extra, 2, LStr("new").c_str(), __FILE__, __LINE__);
    // Key 3 as "c" has, and "b" is not greater than "c": before it.
    EXPECT_EQ(entries_of(list), "[a p 1 1 9][b new 0 3 9][c p 1 3 9]");
    ASSERT_NE(search_lr(list, LStr("b").c_str()), nullptr);
    EXPECT_EQ(search_lr(list, LStr("x").c_str()), nullptr);
    free_lr(list);
  }));
}

TEST(LumpUnit, FirstUnitDepthFirstElseMetres) {
  radar_test::start();
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(utf8(get_minrect_unit(read("((1.0 2.0deg) (3.0km 4.0))")).c_str()), "deg");
    EXPECT_EQ(utf8(get_minrect_unit(read("(((1.0) 2.0) (3.0km 4.0))")).c_str()), "km");
    EXPECT_EQ(utf8(get_minrect_unit(read("((1.0 2.0) (3.0 4.0))")).c_str()), "m");
  }));
}

// Two radars showing one coordinate system share its lump; freeing the
// nodes one by one frees the lump with the last.
TEST(LumpLinks, SharedByTwoRadarsAndFreedWithTheLastNode) {
  radar_test::start();
  radar* a = nullptr;
  radar* b = nullptr;
  ASSERT_TRUE(in_task([&] {
    a = new_radar(nullptr);
    b = new_radar(nullptr);
    LStr crd("qnp://h/w.crd"), name("qnp://h/lumps/w/index"), path("/lumps/w/db.pmd");
    i_lock_task(radar_lock);
    radar_crd* na = _new_radar_crd(a);
    radar_crd* nb = _new_radar_crd(b);
    ASSERT_NE(na, nullptr);
    ASSERT_NE(nb, nullptr);
    na->crd_url = radar_text(crd.c_str());
    nb->crd_url = radar_text(crd.c_str());
    lump* l = _new_radar_lump(name.c_str(), path.c_str());
    ASSERT_EQ(_insert_radar_lump_list(l), 0);
    lump* twin = _new_radar_lump(name.c_str(), path.c_str());
    EXPECT_EQ(_insert_radar_lump_list(twin), -1);
    _free_radar_lump(twin);
    _insert_radar_lump(a, na, l);
    EXPECT_EQ(_search_crd_path(a, crd.c_str()), na);
    EXPECT_EQ(_search_crd_path(b, crd.c_str()), nullptr);
    // The second radar finds the lump by name and only links it.
    EXPECT_EQ(_search_radar_lump(name.c_str()), l);
    _insert_radar_lump(b, nb, _search_radar_lump(name.c_str()));
    int links = 0;
    for (lump_crd* k = l->crd_links; k != nullptr; k = k->next_in_lump) ++links;
    EXPECT_EQ(links, 2);
    // Private copies keep one per name.
    lump* copies = merge_radar_lump(merge_radar_lump(nullptr, l), l);
    EXPECT_EQ(copies->next, nullptr);
    EXPECT_EQ(copies->crd_links, nullptr);
    free_radar_lump_copies(copies);
    _flush_radar_crd(na);
    _flush_radar_crd(nb);
    _free_radar_crd(a, na);
    EXPECT_EQ(_search_radar_lump(name.c_str()), l);
    EXPECT_EQ(l->crd_links->crd, nb);
    _free_radar_crd(b, nb);
    EXPECT_EQ(_search_radar_lump(name.c_str()), nullptr);
    EXPECT_EQ(lump_list, nullptr);
    i_unlock_task(radar_lock, "test");
    detach_radar(a);
    detach_radar(b);
  }));
  radar_test::run_for_seconds(3);
}

namespace {

std::string last_request;
const char* next_reply = nullptr;

qn_sexp* fake_pmd_status(int, const url_t* url, qn_sexp* forms) {
  last_request = utf8(get_url_str2(url)) + " " + radar_test::print(forms);
  return read(next_reply);
}

}  // namespace

TEST(LumpStatus, ReplyReadIntoALumpOrNone) {
  radar_test::start();
  struct row {
    const char* reply;
    bool made;
    float rect[4];
    const char* rect_unit;
    float lo, hi;
    const char* reso_unit;
  };
  const row rows[] = {
      {"((mr ((-180.0deg -90.0deg) (180.0deg 90.0deg))) (v 0.5deg 20))", true, {-180, -90, 180, 90}, "deg", 0.5f, 20,
       "deg"},
      // Numbers without units give metres; the unit of hi when lo has none.
      {"((mr ((1 2) (3 4))) (v 1 2))", true, {1, 2, 3, 4}, "m", 1, 2, "m"},
      {"((mr ((1 2) (3 4))) (v 1 2km))", true, {1, 2, 3, 4}, "m", 1, 2, "km"},
      {"((v 1 2))", false, {}, "", 0, 0, ""},
      {"((mr ((1 2) (3 4))) (v \"1\" 2))", false, {}, "", 0, 0, ""},
      {"((mr ((1 2) (3 4))))", false, {}, "", 0, 0, ""},
      {"((mr (1 2)) (v 1 2))", false, {}, "", 0, 0, ""},
      {"7", false, {}, "", 0, 0, ""},
  };
  set_lump_remote(&fake_pmd_status);
  ASSERT_TRUE(in_task([&] {
    for (const row& r : rows) {
      next_reply = r.reply;
      lump* l = setup_radar_lump(1, LStr("qnp://h:9/lumps/w/index").c_str(), LStr("/lumps/w/").c_str());
      EXPECT_EQ(last_request, "qnp://h:9/lumps/w/db.pmd ((pmd-status \"/lumps/w/db.pmd\"))");
      ASSERT_EQ(l != nullptr, r.made) << r.reply;
      if (l == nullptr) continue;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(l->min_rect[i], r.rect[i]) << r.reply;
      EXPECT_EQ(utf8(l->rect_unit.c_str()), r.rect_unit) << r.reply;
      EXPECT_EQ(l->reso_lo, r.lo) << r.reply;
      EXPECT_EQ(l->reso_hi, r.hi) << r.reply;
      EXPECT_EQ(utf8(l->reso_unit.c_str()), r.reso_unit) << r.reply;
      EXPECT_EQ(utf8(l->path.c_str()), "/lumps/w/db.pmd");
      EXPECT_EQ(utf8(l->name.c_str()), "qnp://h:9/lumps/w/index");
      i_lock_task(radar_lock);
      _free_radar_lump(l);
      i_unlock_task(radar_lock, "test");
    }
  }));
  set_lump_remote(nullptr);
}
