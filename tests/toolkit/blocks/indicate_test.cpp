// The level indicator: attribute names and ranges, the level rule, gauges
// cut from a strip (clipped where the strip is short), labels, the meter
// and the refused status change.
#include "blocks_support.h"

#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/vex_draw.h"

#include <gtest/gtest.h>

namespace {

using namespace blocks_test;

// A reversed range is put in order ("3-1" gives 1 to 3), a missing number counts as 0 ("-4" gives
// 0 to 4), and numbers above 18 are limited to 18, even those too long for an int. A name is
// refused without a property, with an unknown property, with a stray letter after the number or
// with a different prefix.
TEST(BlocksIndicate, AttributeNamesGiveTheirRangeAndPropertyAndOthersAreIgnored) {
  struct Case {
    const char* name;
    bool ok;
    int first, last;
    VqzIndicateProperty property;
  } cases[] = {
      {"indicate.ary3-1.levels", true, 1, 3, VqzIndicateProperty::Levels},
      {"indicate.ary25.name", true, 18, 18, VqzIndicateProperty::Name},
      {"indicate.ary0.raw", true, 0, 0, VqzIndicateProperty::Raw},
      {"indicate.ary-4.set", true, 0, 4, VqzIndicateProperty::Set},
      {"indicate.ary.delta", true, 0, 0, VqzIndicateProperty::Delta},
      {"indicate.ary2-30.pitch", true, 2, 18, VqzIndicateProperty::Pitch},
      {"indicate.ary99999999999.elr", true, 18, 18, VqzIndicateProperty::Elr},
      {"indicate.ary2", false, 0, 0, {}},
      {"indicate.ary2x.name", false, 0, 0, {}},
      {"indicate.ary2.colour", false, 0, 0, {}},
      {"indicate.ar2.name", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // The -1 seeds lie outside the gauge range, so a parser that accepts a name without writing
    // its range fails the checks below.
    int first = -1, last = -1;
    VqzIndicateProperty p{};
    EXPECT_EQ(vqz_parse_indicate_attribute(c.name, &first, &last, &p), c.ok) << c.name;
    // For a refused name the outputs are not looked at, so the parser is free to leave anything in
    // them.
    if (!c.ok) continue;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(p, c.property) << c.name;
  }
}

// The set bit replaces the level by the meter value, then the add bit adds the same value, with
// results limited to 0 up to count - 1. Starting at 0 with value 3 and 10 levels, set gives 3 and
// add gives 6. With 4 levels and value 2 the sum 4 is limited to 3. A count of 0 gives level 0.
TEST(BlocksIndicate, TheLevelRuleSetsThenAddsAndLimitsEachStep) {
  struct Case {
    std::int32_t start, value;
    bool set, add;
    std::int32_t count, result;
  } cases[] = {{0, 7, true, false, 4, 3},  {2, -2, true, false, 4, 0}, {1, 2, true, true, 4, 3},
               {0, 3, true, true, 10, 6},  {3, -1, false, true, 4, 2}, {0, 5, true, false, 0, 0},
               {2, 2, true, false, 4, 2}};
  for (const Case& c : cases) {
    // Gauge 4 alone gets a start, a count and mask bits; the other gauges stay at zero, so a
    // change reported for one of them breaks the comparison of the changed mask.
    std::int32_t levels[kIndicateGauges] = {}, counts[kIndicateGauges] = {};
    levels[4] = c.start;
    counts[4] = c.count;
    VqzIndicateMeter meter;
    meter.level[4] = c.value;
    std::uint64_t mask = (c.set ? vqz_meter_set_bit(4) : 0) | (c.add ? vqz_meter_add_bit(4) : 0);
    std::uint32_t changed = vqz_apply_levels(levels, counts, meter, mask);
    EXPECT_EQ(levels[4], c.result) << c.start << " " << c.value;
    // The returned bit means that the level really moved: setting 2 over 2 succeeds but reports 0.
    EXPECT_EQ(changed, c.result != c.start ? 1u << 4 : 0u);
  }
}

// A strip of 4 cells of 10 x 8, cell k filled with 0xFF000010 * (k + 1);
// `width` may cut the last cells short.
VImage* strip(int width) {
  VImage* image = v_image_new(width, 8, 32);
  v_image_draw_start(image, 0);
  // The cell number is x / 10, so columns 0 to 9 hold 0xFF000010 and columns 30 to 39 hold
  // 0xFF000040. At width 25 the third cell has only columns 20 to 24.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < width; ++x)
      image->pixels[y * image->row_length + x] = 0xFF000000u | static_cast<std::uint32_t>(0x10 * (x / 10 + 1));
  v_image_draw_end(image);
  return image;
}

// Reads the top left pixel of the picture shown now, which is enough to tell the strip's cells
// apart. get_image hands over a reference that has to be dropped here. An area without a picture,
// or with one of zero width, gives 0, since there is no pixel to read.
std::uint32_t shown_word(VexDraw* area) {
  VImage* image = area->get_image();
  if (image == nullptr) return 0;
  std::uint32_t w = image->width > 0 ? word_at(image, 0, 0) : 0;
  v_image_unref(image);
  return w;
}

TEST(BlocksIndicate, GaugesShowTheirLevelPicturesAndTheMeterMovesThem) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VqzIndicateStatus status;
    VqzIndicateMeter meter;
    for (int i : {1, 2, 5}) {
      status.gauge[i].image = strip(i == 5 ? 25 : 40);  // gauge 5's strip is short
      status.gauge[i].levels = 4;
      status.gauge[i].element = {0, 0, 10, 8};
      // With an element 10 wide and a pitch of 10, level k shows the columns from k * 10 on, so
      // level 2 begins at column 20.
      status.gauge[i].pitch = 10;
    }
    status.gauge[2].name = "beta";
    status.gauge[2].has_name = true;
    status.gauge[7].name = "no image";  // neither picture nor label
    status.gauge[7].has_name = true;
    meter.level[1] = 7;
    meter.level[2] = 1;
    meter.level[5] = 2;
    // The first mask names the gauges whose status is used, the second the meter values to apply
    // at creation. Both records are passed by pointer and must live until create_tmp returns.
    VqzIndicateCreate record{&status, (1u << 1) | (1u << 2) | (1u << 5) | (1u << 7), &meter,
                             vqz_meter_set_bit(1) | vqz_meter_set_bit(2) | vqz_meter_set_bit(5)};
    VExError error;
    VObjectStatus st;
    st.parent = root;
    auto* ind = static_cast<VqzIndicate*>(
        VObject::create_tmp(&VqzIndicate::internal_new, VT_QZ_INDICATE, &st, VSF_PARENT, &error, &record));
    // Released right after creation; the pictures are still expected to show below, so the
    // indicator must not depend on the references held by this status.
    status.release();
    ASSERT_NE(ind, nullptr);
    ASSERT_EQ(error.code, 0);
    ASSERT_NE(ind->level_widget(1), nullptr);
    // Gauge 7 was named in the mask but has no picture, so no level widget is made for it.
    EXPECT_EQ(ind->level_widget(7), nullptr);
    EXPECT_EQ(ind->level_widget(1)->value, 3);  // 7 on 4 levels
    // Level 3 is the fourth cell, 0x10 * 4 = 0x40; gauge 2 at level 1 shows the second cell, 0x20.
    EXPECT_EQ(shown_word(ind->level_widget(1)), 0xFF000040u);
    EXPECT_EQ(shown_word(ind->level_widget(2)), 0xFF000020u);
    // Gauge 5's third cell is cut to 5 pixels, the fourth is empty.
    VImage* third = ind->level_widget(5)->get_image_at(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->width, 5);
    v_image_unref(third);

    VqzIndicateStatus got;
    EXPECT_EQ(ind->get_indicate_status(&got, (1u << 2) | (1u << 1)).code, 0);
    EXPECT_EQ(got.gauge[2].levels, 4);
    EXPECT_EQ(got.gauge[2].name, "beta");
    EXPECT_FALSE(got.gauge[1].has_name);
    // The status can be read back but not changed after creation, even with the values just read.
    EXPECT_EQ(ind->set_indicate_status(&got, 1u << 2).code, VERR_INVALID_MODE);

    VqzIndicateMeter change;
    change.level[2] = 1;
    // .set then .delta on one gauge share the value: set 1, add 1.
    EXPECT_EQ(ind->set_indicate_meter(&change, vqz_meter_set_bit(2) | vqz_meter_add_bit(2)).code, 0);
    VqzIndicateMeter now;
    // For reading, the set bits only choose which gauges are filled in.
    ind->get_indicate_meter(&now, vqz_meter_set_bit(2) | vqz_meter_set_bit(1));
    EXPECT_EQ(now.level[2], 2);
    // Gauge 1 was not in the change mask and keeps the level it got at creation.
    EXPECT_EQ(now.level[1], 3);
    EXPECT_EQ(shown_word(ind->level_widget(2)), 0xFF000030u);
    ind->destroy();
    EXPECT_EQ(ind->get_indicate_meter(&now, 1).code, VERR_DESTROYED);
  }));
}

TEST(BlocksIndicate, CreationWithoutItsRecordsIsRefused) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VqzIndicateStatus status;
    VqzIndicateCreate no_meter{&status, 0, nullptr, 0};
    // Two ways to lack a record: no creation argument at all, and an argument whose meter pointer
    // is null.
    for (void* arg : {static_cast<void*>(nullptr), static_cast<void*>(&no_meter)}) {
      VExError error;
      VObjectStatus st;
      st.parent = root;
      VObject* ind = VObject::create_tmp(&VqzIndicate::internal_new, VT_QZ_INDICATE, &st, VSF_PARENT, &error, arg);
      EXPECT_EQ(error.code, VERR_INVALID_MODE);
      // The error code is what counts; creation may still hand back an object, which then has to
      // be destroyed.
      if (ind != nullptr) ind->destroy();
    }
  }));
}

}  // namespace
