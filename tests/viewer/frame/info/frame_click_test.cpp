// A click through the frame with the vector row and the click information
// installed: a polygon hit gives its card and a selection plane whose
// checkerboard covers exactly the cells the polygon paints, a mark's
// on-map picture gives the mark's card, open sea gives sequence 0 and a
// plane of kind 0, and the cards arrive as event 3.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/resource/resource_test_support.h"
#include "tests/viewer/vector/vector_test_support.h"

#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/coordinate/vector_row.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/planes.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/vector/polygon.h"
#include "viewer/vector/vector_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace frame_test;

namespace {

constexpr int kWidth = 80, kHeight = 60;
constexpr std::uint32_t kJapan = 392, kTokyo = 149;

struct answer {
  std::uint32_t flags;
  std::vector<std::uint32_t> codes;
};
std::vector<answer> g_answers;

void record_event(daviri_flame*, int kind, void* data, std::intptr_t) {
  if (kind != 3) return;
  auto* status = static_cast<click_status*>(data);
  answer a{status->flags, {}};
  for (infolist_entry* e = status->infolist; e != nullptr; e = e->next) a.codes.push_back(e->code);
  g_answers.push_back(a);
}

qn_sexp* never_asked(int, resource_entry*, const std::uint32_t*, int) {
  ADD_FAILURE() << "every card was ready: nothing may be asked";
  return nullptr;
}

void make_ready(vector_store* store, vector_object* o, const char* card) {
  mark_object_values(store);
  o->information = List(n_get_symbol("information"), kListEnd);
  o->formatted = n_get_string(card);
  o->flags = (o->flags & ~kInfoStateMask) | kInfoReady | kSchemeNull;
}

using cell_set = std::set<std::pair<int, int>>;

// The cells the polygon paints (fill and outline) through the layer's
// chain, as a draw pass paints them into a frame-sized block.
cell_set painted_cells(daviri_flame* f, std::int32_t layer_id, resource_entry* map, vector_object* o) {
  std::vector<std::uint32_t> cells(kWidth * kHeight, kNoColor);
  wf_lock(f);
  mh* chain = add_mh(&f->view, _get_wf_ptr(f, layer_id)->chain);
  wf_unlock(f);
  request_point_map m{map, chain, 0, 0};
  polygon_draw draw{};
  draw.block = cell_block{cells.data(), 0, 0, kWidth, kHeight, kWidth};
  draw.map = point_map{&map_request_point, &m};
  draw.mode = 1;
  const object_color line = o->line_color, padding = o->padding_color;
  o->line_color = o->padding_color = object_color{0x3ff, 1.0f, 0.0f};
  draw_polygon2d(o, draw);
  o->line_color = line;
  o->padding_color = padding;
  free_mh(chain);
  cell_set out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (cells[y * kWidth + x] != kNoColor) out.emplace(x, y);
  return out;
}

cell_set plane_cells(const daviri_plane& plane) {
  cell_set out;
  const int w = plane.x1 - plane.x0;
  for (int y = plane.y0; y < plane.y1; ++y)
    for (int x = plane.x0; x < plane.x1; ++x)
      if (plane.pixels[static_cast<std::size_t>((y - plane.y0) * w + (x - plane.x0))] != kCellNone) out.emplace(x, y);
  return out;
}

class FrameClick : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    g_answers.clear();
    ASSERT_TRUE(in_task([] {
      init_draw_qz();
      init_coordinate_row();
      init_click_info();
    }));
  }
};

TEST_F(FrameClick, PolygonMarkAndOpenSea) {
  Coordinate system("qnp://127.0.0.1:9/w/plane.crd", 0x01000000);
  keldar_test::TestEntry map{kResourceMap, "qnp://127.0.0.1:9/m/identity.map"};
  map->minrect = qz_rect{0, 0, -1, -1};
  c_link link{};
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] {
    GcScope scope("frame click");
    set_getinfo_sender(&never_asked);
    const char* text = "qnp://127.0.0.1:9/v/japan.vct";
    std::vector<l_char> chars(text, text + std::strlen(text) + 1);
    url_t url{};
    get_url2(&url, chars.data());
    resource_entry* resource = new_resource_entry(kResourceVector, &url);
    free_url(&url);
    resource->minrect = qz_rect{-100, -100, 100, 100};
    resource->vector.kind = kVectorPlain;
    reset_pdb_lock(resource);
    vector_store* store = vector_store_of(resource);
    // A slanted quadrilateral, so that its cells are no rectangle.
    vector_object* japan = make_polygon(store, kJapan, {{{-20, -10}, {10, -15}, {25, 12}, {-8, 14}}});
    japan->kind = kPolygonClosed;
    make_ready(store, japan, "Japan");
    vector_object* tokyo = new_object(store, kObjectMark, kTokyo);
    make_ready(store, tokyo, "Tokyo");

    // The layer shows a plane coordinate system whose child the vector is,
    // through an identity map.
    link.source = resource;
    link.map = map.get();
    copy_url(&link.source_url, &resource->entry_url);
    resource->flags |= kEntryIndicateOn;
    c_link* head = &system.get()->coordinate.children;
    head->next = head->previous = &link;
    link.next = link.previous = head;

    daviri_flame* f = open_frame(kWidth, kHeight);
    wf_lock(f);
    f->callback = &record_event;
    wf_unlock(f);
    const std::int32_t id = add_layer(f, system.get(), 1.0f);
    // The mark's on-map picture as the draw pass leaves it: it answers clicks.
    const std::int32_t key[3] = {resource->rid, static_cast<std::int32_t>(kTokyo), 0};
    qz_rect at{70, 50, 79, 59};
    auto* cells = static_cast<std::uint32_t*>(d_alloc(9 * 9 * sizeof(std::uint32_t)));
    for (int i = 0; i < 81; ++i) cells[i] = 0x3ff;
    wf_insert_si(f, 1, id, key, &at, cells, 9, 9, nullptr, 4, nullptr);

    // The polygon's centre cell.
    qz_point centre{0, 0};
    float weight = 1;
    wf_lock(f);
    mh* chain = add_mh(&f->view, _get_wf_ptr(f, id)->chain);
    wf_unlock(f);
    map_conv_forward(map.get(), &centre, &weight, 1);
    map_from_resource(chain, &centre, &weight, 1);
    free_mh(chain);
    ASSERT_GE(weight, 0);

    daviri_plane plane{};
    const std::int32_t seq = wf_click(f, nullptr, &plane, static_cast<int>(centre.x), static_cast<int>(centre.y));
    EXPECT_GT(seq, 0);
    EXPECT_EQ(plane.sequence, seq);
    const cell_set painted = painted_cells(f, id, map.get(), japan);
    ASSERT_GT(painted.size(), 100u);
    // The selection window starts at the truncated smallest corner of the
    // mapped points and is trunc(x1 - x0) by trunc(y1 - y0) cells: the
    // outline's cells of the largest column and row fall outside it.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    {
      wf_lock(f);
      mh* c = add_mh(&f->view, _get_wf_ptr(f, id)->chain);
      wf_unlock(f);
      request_point_map m{map.get(), c, 0, 0};
      for (const object_point* p = japan->ring.next; p != &japan->ring; p = p->next) {
        float x, y;
        ASSERT_GE(map_request_point(&m, p->x, p->y, &x, &y), 0);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
      free_mh(c);
    }
    const int wx0 = static_cast<int>(x0), wy0 = static_cast<int>(y0);
    const int wx1 = wx0 + static_cast<int>(x1 - x0), wy1 = wy0 + static_cast<int>(y1 - y0);
    cell_set checkerboard;
    for (const auto& c : painted)
      if (((c.first ^ c.second) & 1) == 0 && c.first < wx1 && c.second < wy1 && c.first >= wx0 && c.second >= wy0)
        checkerboard.insert(c);
    const cell_set selected = plane_cells(plane);
    EXPECT_EQ(selected.size(), checkerboard.size());
    for (const auto& c : selected) EXPECT_TRUE(checkerboard.count(c) == 1) << "selected, not painted: " << c.first << "," << c.second;
    for (const auto& c : checkerboard) EXPECT_TRUE(selected.count(c) == 1) << "painted, not selected: " << c.first << "," << c.second;
    wf_free_plane(&plane);

    // The mark: its picture gives its card; the selection waits for no
    // picture (there is none in the cache), so no plane.
    daviri_plane mark_plane{};
    EXPECT_EQ(wf_click(f, nullptr, &mark_plane, 74, 54), 0);
    wf_free_plane(&mark_plane);

    // A point of the polygon away from the origin: the click's point
    // reaches the coordinate system and its child as the two floats the
    // frame wrote (read otherwise it would be some other point).
    {
      qz_point inside{12, 5};
      float w = 1;
      wf_lock(f);
      mh* c = add_mh(&f->view, _get_wf_ptr(f, id)->chain);
      wf_unlock(f);
      map_conv_forward(map.get(), &inside, &w, 1);
      map_from_resource(c, &inside, &w, 1);
      free_mh(c);
      ASSERT_GE(w, 0);
      daviri_plane off{};
      EXPECT_GT(wf_click(f, nullptr, &off, static_cast<int>(inside.x), static_cast<int>(inside.y)), 0);
      wf_free_plane(&off);
    }

    // Open sea: nothing found, nothing asked, kind 0.
    daviri_plane sea{};
    EXPECT_EQ(wf_click(f, nullptr, &sea, 2, 2), 0);
    EXPECT_EQ(sea.kind, 0);
    EXPECT_EQ(sea.sequence, 0);
    EXPECT_TRUE(sea.pixels.empty());
    wf_free_plane(&sea);
    frame = f;
  }));
  settle();
  ASSERT_TRUE(in_task([&] {
    wf_close(frame);
    set_getinfo_sender(nullptr);
  }));
  settle();
  c_link* head = &system.get()->coordinate.children;
  head->next = head->previous = head;
  // The cards as event 3: Japan's, the mark's, Japan's again off the
  // origin; open sea answers nothing.
  ASSERT_EQ(g_answers.size(), 3u);
  EXPECT_EQ(g_answers[0].flags, kClickInfoList);
  EXPECT_EQ(g_answers[0].codes, std::vector<std::uint32_t>{kJapan});
  EXPECT_EQ(g_answers[1].flags, kClickInfoList);
  EXPECT_EQ(g_answers[1].codes, std::vector<std::uint32_t>{kTokyo});
  EXPECT_EQ(g_answers[2].flags, kClickInfoList);
  EXPECT_EQ(g_answers[2].codes, std::vector<std::uint32_t>{kJapan});
}

// A label's placeholder dropped while the frame's change lock is held (as
// moves drop pictures) withdraws its request without taking that lock
// again: the request leaves the queue and the object is back to nothing
// known.
TEST_F(FrameClick, ADroppedPlaceholderWithdrawsItsRequestUnderTheFrameLock) {
  Coordinate system("qnp://127.0.0.1:9/w/plane2.crd", 0x01000000);
  ASSERT_TRUE(in_task([&] {
    set_getinfo_sender(&never_asked);
    const char* text = "qnp://127.0.0.1:9/v/withdraw.vct";
    std::vector<l_char> chars(text, text + std::strlen(text) + 1);
    url_t url{};
    get_url2(&url, chars.data());
    resource_entry* resource = new_resource_entry(kResourceVector, &url);
    free_url(&url);
    vector_object* o = new_object(vector_store_of(resource), kObjectMark, 0x52);
    daviri_flame* f = open_frame(kWidth, kHeight);
    const std::int32_t id = add_layer(f, system.get(), 1.0f);
    request_onmap_info(f, resource, o, id);
    EXPECT_EQ(queued_info_requests(resource), 1);
    EXPECT_EQ(o->flags & kInfoStateMask, kInfoWaiting);
    ASSERT_NE(frame_delete_irq, nullptr);
    wf_lock(f);
    frame_delete_irq(resource->rid, 0x52);
    wf_unlock(f);
    EXPECT_EQ(queued_info_requests(resource), 0);
    EXPECT_EQ(o->flags & kInfoStateMask, kInfoNothing);
    EXPECT_EQ(f->info_requests, 0);
    wf_close(f);
  }));
  settle();
  ASSERT_TRUE(in_task([] { set_getinfo_sender(nullptr); }));
}

}  // namespace
