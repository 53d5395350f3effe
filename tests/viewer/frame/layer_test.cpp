// Layers: ids and order, reuse, removal with the saved hidden and
// base-lock bits, the base switch and the type dispatch.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/std_e2d.h"

#include <gtest/gtest.h>

#include <vector>

using namespace frame_test;

namespace {

// These tests build small frames with layers on test coordinates and check the layer list, the
// flags, the choice of base and the status record. Tests that change flags of a layer in a frame
// take wf_lock and look the layer up by id. A removed layer stays in the list, marked as being
// removed, until its exit task has run, which is why some tests call settle() between two tasks.
// Base switching works through the coordinate chains that link one layer's plane to another's.
constexpr std::uint32_t kPlane = 0x01000000;

// start() runs before each test, so it must bear being called repeatedly in one process.
class Layers : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// Lists the ids front to back, layers being removed included. It takes no lock itself, and the
// tests call it outside their locked sections.
std::vector<std::int32_t> order(daviri_flame* frame) {
  std::vector<std::int32_t> ids;
  for (win_flame* l = frame->layers; l != nullptr; l = l->next) ids.push_back(l->id);
  return ids;
}

TEST_F(Layers, ListIsOrderedBySortKeyWithEqualKeysInInsertionOrder) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane), c("http://h/c.crd", kPlane),
      d("http://h/d.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(32, 32);
    const std::int32_t ia = add_layer(frame, a.get(), 2.0f, nullptr, 0, 0, 0, 1);
    const std::int32_t ib = add_layer(frame, b.get(), 1.0f);
    const std::int32_t ic = add_layer(frame, c.get(), 2.0f);
    EXPECT_EQ(order(frame), (std::vector<std::int32_t>{ib, ia, ic}));
    // The first layer added stays base although a layer with a smaller key now precedes it: list
    // order and base are independent.
    EXPECT_EQ(frame->base->id, ia);
    // A layer being removed takes no part in the ordering.
    EXPECT_GT(free_win_flame(frame, ib), 0);
    wf_lock(frame);
    win_flame* removing = _get_wf_ptr(frame, ib);
    // With its key raised to 9 the removed layer stands at the front out of order. Were it
    // compared, the new layer's 0.5 would go before it; instead the new layer lands second.
    removing->sort_key = 9.0f;
    wf_unlock(frame);
    const std::int32_t id = add_layer(frame, d.get(), 0.5f);
    EXPECT_EQ(order(frame).front(), ib);
    EXPECT_EQ(order(frame)[1], id);
    // A new layer starts with the flags of a new layer and a stale plane.
    wf_lock(frame);
    win_flame* la = _get_wf_ptr(frame, ic);
    // The load-work bits are masked out because they may differ by the time the layer is looked
    // at.
    EXPECT_EQ(la->flags & ~kLayerLoadWork, kLayerFlagsWhenNew);
    EXPECT_EQ(la->pixels[0], kCellNewLayer);
    wf_unlock(frame);
    wf_close(frame);
  }));
  settle();
}

// The content check: a raster count sets and clears the raster bit; the
// vector content flags set the polygon bit (1) and the marks bit (2 or 4)
// and only a hidden layer loses them.
TEST_F(Layers, TheContentCheckSetsTheBitsOfWhatTheResourceHolds) {
  Coordinate a("http://h/a.crd", kPlane);
  // One step of the sequence: what the resource holds, whether the layer is hidden, and the
  // content bits that must result. The expected value depends on the rows before it, so reordering
  // or removing a row changes the others.
  struct Row {
    const char* what;
    bool raster;
    std::uint32_t vector;
    bool hidden;
    std::uint32_t expected;  // content bits after the check
  };
  // In order, on one layer: each check starts from what the last left.
  const Row rows[] = {
      {"raster", true, 0, false, kLayerHasRaster},
      {"polygons, raster gone", false, 1, false, kLayerHasPolygon},
      {"information: the polygon bit stays", false, 2, false, kLayerHasPolygon | kLayerHasMarks},
      {"raster again, no vector content: the vector bits stay", true, 0, false,
       kLayerHasRaster | kLayerHasPolygon | kLayerHasMarks},
      {"hidden", true, 7, true, 0},
      {"shown again with marks", false, 4, false, kLayerHasMarks},
  };
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(16, 16);
    const std::int32_t id = add_layer(frame, a.get(), 1.0f);
    wf_lock(frame);
    // Clears the content bits so the first row starts from none, whatever adding the layer has
    // set.
    _get_wf_ptr(frame, id)->flags &= ~kLayerContentBits;
    wf_unlock(frame);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      if (row.raster)
        set_painter(a.get(), [](qz_point) { return 0u; });
      else
        clear_painter(a.get());
      set_vector_content(a.get(), row.vector);
      wf_lock(frame);
      win_flame* layer = _get_wf_ptr(frame, id);
      if (row.hidden)
        layer->flags |= kLayerHidden;
      else
        layer->flags &= ~kLayerHidden;
      // Called with the frame locked. For the hidden row the result is 0 although the resource
      // holds a raster and vector flags 7; the next row then gains marks alone, so the polygon bit
      // lost while hidden does not return.
      _wf_check_resource_wf(frame, layer);
      EXPECT_EQ(layer->flags & kLayerContentBits, row.expected);
      wf_unlock(frame);
    }
    // Takes the painter and vector flags off the coordinate before the frame closes, so the
    // content set by the last row is not left on it.
    clear_painter(a.get());
    set_vector_content(a.get(), 0);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, TheSameResourceReusesItsLayer) {
  Coordinate a("http://h/a.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(16, 16);
    const std::int32_t first = add_layer(frame, a.get(), 1.0f);
    wf_lock(frame);
    // The bit is cleared first so that finding it set later proves the second add_layer call set
    // it.
    _get_wf_ptr(frame, first)->flags &= ~kLayerReused;
    wf_unlock(frame);
    // A different sort key does not make a second layer: the resource alone decides, and the
    // existing id comes back.
    EXPECT_EQ(add_layer(frame, a.get(), 5.0f), first);
    EXPECT_EQ(order(frame).size(), 1u);
    wf_lock(frame);
    EXPECT_NE(_get_wf_ptr(frame, first)->flags & kLayerReused, 0u);
    wf_unlock(frame);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, NextIdsAndLastLayerChecks) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(16, 16);
    // For id 0 the check holds with no live layer or just one and fails with two; for a real id it
    // holds while no other live layer exists.
    EXPECT_TRUE(wf_check_last(frame, 0));
    const std::int32_t ia = add_layer(frame, a.get(), 1.0f);
    EXPECT_TRUE(wf_check_last(frame, 0));
    EXPECT_TRUE(wf_check_last(frame, ia));
    const std::int32_t ib = add_layer(frame, b.get(), 1.0f);
    EXPECT_FALSE(wf_check_last(frame, 0));
    EXPECT_FALSE(wf_check_last(frame, ia));
    // Ids are walked in numeric order, so the test sorts them instead of relying on insertion
    // order. The walk starts from 0 and ends with 0, which suits a loop over the layers.
    const std::int32_t smallest = std::min(ia, ib), largest = std::max(ia, ib);
    EXPECT_EQ(get_next_wfid(frame, 0), smallest);
    EXPECT_EQ(get_next_wfid(frame, smallest), largest);
    EXPECT_EQ(get_next_wfid(frame, largest), 0);
    wf_lock(frame);
    // The bit is set by hand, without free_win_flame, so the layers stay in the list while the id
    // walk and the last-layer check must pass over them. It is cleared again before the frame
    // closes.
    for (win_flame* l = frame->layers; l != nullptr; l = l->next) l->flags |= kLayerRemoving;
    wf_unlock(frame);
    EXPECT_TRUE(wf_check_last(frame, 0));
    EXPECT_EQ(get_next_wfid(frame, 0), 0);
    // An id that no layer has is answered with -1, and so is a base switch to it.
    EXPECT_EQ(win_flame_dirty(frame, 999999, nullptr, kLayerDirtyBits, 0), -1);
    EXPECT_EQ(wf_set_current_target(frame, 999999), -1);
    wf_lock(frame);
    for (win_flame* l = frame->layers; l != nullptr; l = l->next) l->flags &= ~kLayerRemoving;
    wf_unlock(frame);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, AHiddenLayerRemovedAndShownAgainComesBackHidden) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane);
  std::int32_t ib = 0;
  // The frame is declared outside the tasks because it must stay open across the settle() between
  // them.
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] {
    frame = open_frame(16, 16);
    add_layer(frame, a.get(), 1.0f);
    ib = add_layer(frame, b.get(), 2.0f);
    wf_lock(frame);
    _get_wf_ptr(frame, ib)->flags |= kLayerHidden | kLayerBaseLock;
    wf_unlock(frame);
    free_win_flame(frame, ib);
  }));
  // Lets the exit task finish; before that the removed layer would still be in the list and the
  // null check below would fail.
  settle();
  ASSERT_TRUE(in_task([&] {
    wf_lock(frame);
    EXPECT_EQ(_get_wf_ptr(frame, ib), nullptr) << "the exit task frees a removed layer";
    wf_unlock(frame);
    const std::int32_t again = add_layer(frame, b.get(), 2.0f);
    wf_lock(frame);
    // The old layer is gone, so both bits must have been remembered outside it and given to the
    // new layer of the same resource.
    EXPECT_EQ(_get_wf_ptr(frame, again)->flags & kLayerSavedBits, kLayerSavedBits);
    wf_unlock(frame);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, ChangeToTheOwnTypeAnswersMinusOneAndRemovedLayersRefuseDispatch) {
  Coordinate a("http://h/a.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(16, 16);
    const std::int32_t id = add_layer(frame, a.get(), 1.0f);
    wf_lock(frame);
    win_flame* layer = _get_wf_ptr(frame, id);
    // Both calls come down to the type the layer already has, so they answer -1 and leave the type
    // pointer as it was.
    EXPECT_EQ(_change_win_flame(frame, layer, 0, 1), -1);
    EXPECT_EQ(_change_win_flame(frame, layer, 1, 0), -1);
    EXPECT_EQ(layer->type, &std_e2d);
    // Marks the layer as being removed without starting a removal. The dispatching calls then
    // answer -1, and since _win_lock is refused too, no unlock has to follow it.
    layer->flags |= kLayerRemoving;
    EXPECT_EQ(win_flame_redraw(frame, layer), -1);
    EXPECT_EQ(_win_flame_dirty(frame, layer, nullptr, kLayerDirtyBits, 0), -1);
    EXPECT_EQ(win_flame_resize(frame, layer), -1);
    EXPECT_EQ(_win_lock(frame, layer), -1);
    layer->flags &= ~kLayerRemoving;
    wf_unlock(frame);
    // The four tables sit where dimension x 4 + kind says.
    EXPECT_EQ(wf_geo_type_list[5], &std_e2d);
    // The index is 2 x 4 + 1 = 9 here and 1 x 4 + 1 = 5 for the flat table.
    EXPECT_EQ(wf_geo_type_list[9], &std_globe);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, BaseSwitchKeepsTheViewAndSkipsARecentBase) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(100, 100);
    const std::int32_t ia = add_layer(frame, a.get(), 1.0f, nullptr, 10, 20, 0, 2);
    // b's coordinates are a's shifted by (100, 0) and scaled by 3.
    ln_param step{};
    // Forward takes a point of a to b as 3p + 100 in x and 3p in y; reverse undoes it as p / 3 -
    // 100 / 3. The two must stay exact inverses, or the view would jump at the switch.
    step.forward = affen2d{{100, 0}, 3, 0, 0, 3};
    step.reverse = affen2d{{-100.0f / 3, 0}, 1.0f / 3, 0, 0, 1.0f / 3};
    step.forward_factor = step.reverse_factor = 1;
    mh* chain = new_mh_linear(step, 0, nullptr);
    const std::int32_t ib = add_layer(frame, b.get(), 1.0f, chain);
    // The test gives up its own hold on the chain once the layer has been added.
    free_mh(chain);
    EXPECT_EQ(wf_set_current_target(frame, ib), 1);
    EXPECT_EQ(wf_get_current(frame), ib);
    // The old centre (10, 20) becomes (10 x 3 + 100, 20 x 3) = (130, 60), and the resolution is
    // divided by the scale, 2 / 3, so the picture keeps its size.
    EXPECT_NEAR(frame->cx, 130.0f, 1e-3);
    EXPECT_NEAR(frame->cy, 60.0f, 1e-3);
    EXPECT_NEAR(frame->resolution, 2.0f / 3.0f, 1e-5);
    EXPECT_NEAR(frame->angle, 0.0f, 1e-5);
    // The same cell shows the same point of a after the switch.
    wf_lock(frame);
    mh* to_a = add_mh(&frame->view, _get_wf_ptr(frame, ia)->chain);
    // The cell lies 2 to the right of the frame's middle. At resolution 2 / 3 that is 3 units of
    // b, so x is 133 and maps back to (133 - 100) / 3 = 11 in a; y stays at the centre, 20.
    qz_point p{52, 50};
    float w = 1;
    map_from_flame(to_a, &p, &w, 1);
    free_mh(to_a);
    wf_unlock(frame);
    EXPECT_NEAR(p.x, 11.0f, 1e-3);
    EXPECT_NEAR(p.y, 20.0f, 1e-3);
    // Without a target, a layer that stopped being base under 2 s ago is
    // passed over.
    EXPECT_EQ(wf_set_current_now(frame, ib), 0);
    // Moves the test clock instead of sleeping. Two seconds are enough for the former base to be
    // eligible again, so the same call now succeeds.
    now += 2;
    EXPECT_EQ(wf_set_current_now(frame, ib), 1);
    EXPECT_EQ(wf_get_current(frame), ia);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, ACandidateThatNeverMapsIsDroppedAfterFortyProbes) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(100, 100);
    add_layer(frame, a.get(), 1.0f, nullptr, 0, 0, 0, 1);
    // Every point maps onto one: the distance stays 0 whatever the probe.
    ln_param step{};
    step.forward = affen2d{{5, 5}, 0, 0, 0, 0};
    // The reverse is the same collapsing map, so it is no inverse and a search through it cannot
    // make progress.
    step.reverse = step.forward;
    step.forward_factor = step.reverse_factor = 1;
    mh* chain = new_mh_linear(step, 0, nullptr);
    const std::int32_t ib = add_layer(frame, b.get(), 1.0f, chain);
    free_mh(chain);
    // The call must end and answer 0, leaving the base as it was, rather than probe without end.
    EXPECT_EQ(wf_set_current_target(frame, ib), 0);
    EXPECT_NE(wf_get_current(frame), ib);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Layers, WeightFollowsContent) {
  Coordinate a("http://h/a.crd", kPlane);
  // A bare layer outside a frame is enough here, because set_weight reads its flags and writes the
  // weight into its resource's coordinate.
  win_flame layer{};
  layer.resource = a.get();
  struct Row {
    std::uint32_t flags;
    // A raster outweighs polygons when both are present, and a layer with marks alone weighs the
    // same as one with no content, 0.01 and not zero.
    float weight;
  } rows[] = {{kLayerHasRaster | kLayerHasPolygon, 1.0f}, {kLayerHasPolygon, 0.3f}, {kLayerHasMarks, 0.01f}, {0, 0.01f}};
  for (const Row& row : rows) {
    layer.flags = row.flags;
    set_weight(&layer);
    EXPECT_FLOAT_EQ(a.get()->coordinate.weight, row.weight) << row.flags;
  }
  // The dirty mask follows the content: raster and marks give their two dirty bits, and nothing is
  // added for the polygons that are absent.
  EXPECT_EQ(wf_get_dirty_mask(kLayerHasRaster | kLayerHasMarks), kLayerRasterDirty | kLayerMarkDirty);
}

}  // namespace

namespace {

TEST_F(Layers, StatusListsTheLiveLayersAndTheBase) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane), c("http://h/c.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(30, 20);
    const std::int32_t ia = add_layer(frame, a.get(), 1.0f, nullptr, 5, 6, 0, 2);
    const std::int32_t ib = add_layer(frame, b.get(), 2.0f);
    const std::int32_t ic = add_layer(frame, c.get(), 3.0f);
    wf_lock(frame);
    _get_wf_ptr(frame, ib)->flags |= kLayerHidden;
    wf_unlock(frame);
    // There is no settle() before the status is taken, so this layer is still in the frame but
    // being removed: it raises the count to 3 and is left out of the list of two.
    free_win_flame(frame, ic);
    frame_status record;
    wf_status(frame, &record);
    EXPECT_EQ(record.s.layer_count, 3) << "layers being removed are counted";
    EXPECT_EQ(record.s.base_layer, ia);
    ASSERT_NE(record.base_status, nullptr);
    EXPECT_EQ(record.base_status->flags, static_cast<std::int32_t>(kLayerIsBase));
    std::vector<std::pair<std::int32_t, std::int32_t>> listed;
    for (daviri_layer_status* l = record.s.layers; l != nullptr; l = l->next) listed.emplace_back(l->id, l->flags);
    // The entries come in sort-key order, with flags equal to exactly the base bit or the hidden
    // bit; the layers' other flags are not passed on.
    EXPECT_EQ(listed, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                          {ia, static_cast<std::int32_t>(kLayerIsBase)}, {ib, static_cast<std::int32_t>(kLayerHidden)}}));
    EXPECT_EQ(record.s.projection, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(record.s.centre_x), 5.0f);
    EXPECT_FLOAT_EQ(record.s.resolution, 2.0f);
    // Comparing the masked value with the whole mask demands that all five bits are set; a test
    // for non-zero would pass with one.
    EXPECT_EQ(record.s.flags & 0x7c000000u, 0x7c000000u);
    EXPECT_EQ(record.s.flags & kStatusRadar, 0u) << "no radar until radars exist";
    // The layer list and base_status belong to the record, so it is freed after the last check
    // that reads them.
    wf_free_status(&record);
    wf_close(frame);
  }));
  settle();
}

}  // namespace
