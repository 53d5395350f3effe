// Old matrices against a stand-in sender: the request forms of CR and R64
// nodes, a draw that fetches the root then draws it, CR differences
// decoded against the parent, stale and aborted requests failing unsent,
// error replies marking the resource, replies for hidden rasters stored
// within the wait limit, and the wait limit's shrinking.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/frame/raster/raster_fixture.h"

#include "lang/heap/gc.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/frame/raster/old_matrix.h"
#include "viewer/frame/std_e2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using raster_test::Request;

qn_sexp* num(std::int64_t v) { return get_integer(v, nullptr); }
std::int64_t int_of(qn_sexp* v) { return get_type(v) == SEXP_INTEGER ? as_integer(v)->value : -1; }
std::uint32_t grey(int v) { return colour_cell(v & 255, v & 255, v & 255); }

// What the stand-in sender saw and how it answers.
struct Server {
  std::vector<std::string> asked;  // "L x y" per node (R64) or sub-tile (CR)
  bool shown = true;
  int shown_calls = 0;
  int hide_after = -1;        // shown answers false from this call on
  bool abort_on_show = false; // the shown test aborts the root's token
  bool answer_error = false;
  int dirty = 0;
};
Server* server = nullptr;
resource_entry* current = nullptr;

std::uint32_t level_pixel(std::int64_t level, std::int64_t x, std::int64_t y) {
  return static_cast<std::uint32_t>((x * 3 + y + level * 40) & 255);
}

void abort_root() {
  auto* m = static_cast<matrix*>(current->luster.tile_matrix);
  dim_code code[3] = {m->total_levels - 1, 0, 0};
  int r = 0;
  matrix_node* node = _get_matrix_node(&r, m, code, -1);
  if (node != nullptr && node->token != nullptr) aboat_old_matrix(node->token);
}

bool fake_shown(resource_entry*) {
  ++server->shown_calls;
  if (server->abort_on_show) abort_root();
  if (server->hide_after >= 0 && server->shown_calls > server->hide_after) return false;
  return server->shown;
}

qn_sexp* r64_answer(qn_sexp* form) {
  const std::int64_t level = int_of(get_el(form, 2));
  qn_sexp* corners = get_el(form, 3);
  qn_sexp* c0 = get_el(corners, 1);
  qn_sexp* c1 = get_el(corners, 2);
  const std::int64_t x0 = int_of(get_el(c0, 1)), y0 = int_of(get_el(c0, 2)), x1 = int_of(get_el(c1, 1)),
                     y1 = int_of(get_el(c1, 2));
  server->asked.push_back(std::to_string(level) + " " + std::to_string(x0) + " " + std::to_string(y0));
  std::vector<unsigned char> pixels;
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x) pixels.push_back(static_cast<unsigned char>(level_pixel(level, x, y)));
  return list(num(x1 - x0), num(y1 - y0), n_get_string("G"), get_raw(pixels.data(), static_cast<std::int32_t>(pixels.size())));
}

// CR: the root absolute, lower levels byte 40 with bias 40 (no change
// from the parent).
qn_sexp* cr_answer(qn_sexp* tiles_form) {
  qn_sexp* out = nullptr;
  std::vector<qn_sexp*> raws;
  for (qn_sexp* rest = as_pair(tiles_form)->cdr; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* get = as_pair(rest)->car;
    const std::int64_t level = int_of(get_el(get, 2)), x = int_of(get_el(get, 3)), y = int_of(get_el(get, 4));
    server->asked.push_back(std::to_string(level) + " " + std::to_string(x) + " " + std::to_string(y));
    const bool root = level == current->luster.levels - 1;
    const unsigned char bias = root ? 0 : 40;
    std::vector<unsigned char> t = {'n', bias, bias, bias, 63, 63};
    for (int j = 0; j < 64; ++j)
      for (int i = 0; i < 64; ++i) {
        const unsigned char v = root ? static_cast<unsigned char>(level_pixel(level, x + i, y + j)) : 40;
        t.insert(t.end(), {v, static_cast<unsigned char>(root ? v : 40), static_cast<unsigned char>(root ? v : 40)});
      }
    raws.push_back(get_raw(t.data(), static_cast<std::int32_t>(t.size())));
  }
  for (auto it = raws.rbegin(); it != raws.rend(); ++it) out = cons(*it, out);
  return out;
}

qn_sexp* fake_send(int, resource_entry*, qn_sexp* body) {
  if (server->answer_error) return error_at(nullptr, kErrTypeMismatch, "Get(r64)", list(n_get_string("refused")));
  // One batch (List FORM) of the node's form.
  qn_sexp* batch = as_pair(body)->car;
  EXPECT_EQ(get_type(as_pair(batch)->car), SEXP_SYMBOL);
  qn_sexp* form = get_el(batch, 1);
  qn_sexp* head = as_pair(form)->car;
  const bool r64 = get_type(head) == SEXP_SYMBOL && as_symbol(head)->name[0] == 'G';
  return list(r64 ? r64_answer(form) : cr_answer(form));
}

void fake_dirty(resource_entry*, const float*) { ++server->dirty; }
int never_moved(daviri_flame*, std::int32_t) { return 0; }

struct OldRaster {
  OldRaster(char kind, int width, int height, int levels) {
    frame_test::start();
    EXPECT_TRUE(frame_test::in_task([] { init_luster_r64(); }));
    omx_env = {&fake_shown, &fake_send, &fake_dirty};
    luster_moved = &never_moved;
    server = &own;
    entry.type = kResourceLuster;
    entry.luster.resolution = 1.0f;
    entry.luster.layer_kind = kind;
    set_luster_levels(&entry.luster, width, height, levels);
    current = &entry;
  }
  void open() {
    std::vector<l_char> url;
    for (const char* p = "qnp://127.0.0.1:9/world/earth.r64"; *p != 0; ++p) url.push_back(static_cast<unsigned char>(*p));
    url.push_back(0);
    get_url2(&entry.target_url, url.data());
    luster_open_matrix(&entry, entry.luster.levels);
    m = static_cast<matrix*>(entry.luster.tile_matrix);
    if (m == nullptr) return;
    for (int i = 0; i < 50 && m->mode == kMatrixOpening; ++i) sleep_sec(1);
  }
  // Draws the points at the weight until every point has a colour or the
  // time is up; the colours of the last pass.
  std::vector<std::uint32_t> draw_until_drawn(const std::vector<qz_point>& points, float weight, int passes = 30) {
    std::vector<std::uint32_t> colours;
    for (int pass = 0; pass < passes; ++pass) {
      Request r(points, weight, kNoColourCell);
      draw_pixel_data(nullptr, &entry, &r.request, nullptr);
      colours = r.colours;
      if (r.request.missing == 0 && std::find(colours.begin(), colours.end(), kNoColourCell) == colours.end()) break;
      sleep_sec(1);
    }
    return colours;
  }
  void settle(int seconds = 3) {
    for (int i = 0; i < seconds; ++i) sleep_sec(1);
  }
  Server own;
  resource_entry entry{};
  matrix* m = nullptr;
};

TEST(OldMatrixForms, CrRightEdgeNodeAsksForTwoColumnsOfSubTiles) {
  OldRaster raster('0', 356, 300, 2);
  ASSERT_TRUE(frame_test::in_task([&] {
    GcScope scope("forms");
    raster.open();
    // Level 0 node at (256, 0): 100 pixels remain across, 256 down.
    dim_code code[3] = {0, 256, 0};
    int r = 0;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, raster.m, code, 2);
    i_unlock_task(matrix_lock, "test");
    ASSERT_NE(node, nullptr);
    std::int32_t rect[4];
    omx_block_rect(raster.m, &raster.entry, node->code, rect);
    EXPECT_EQ(rect[0], 256);
    EXPECT_EQ(rect[2], 356);
    EXPECT_EQ(rect[3], 256);
    matrix_token t{};
    t.node = node;
    qn_sexp* form = nullptr;
    qn_sexp* positions = nullptr;
    ASSERT_EQ(get_query_omx_cr(&form, &positions, rect, &t), 0);
    std::vector<std::string> asked;
    for (qn_sexp* p = positions; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr)
      asked.push_back(std::to_string(int_of(get_el(as_pair(p)->car, 0))) + "," + std::to_string(int_of(get_el(as_pair(p)->car, 1))));
    // Built at the front: the last sub-tile first.
    const std::vector<std::string> want = {"64,192", "64,128", "64,64", "64,0", "0,192", "0,128", "0,64", "0,0"};
    EXPECT_EQ(asked, want);
    EXPECT_EQ(int_of(get_el(get_el(form, 1), 3)), 256 + 64);
    EXPECT_EQ(int_of(get_el(get_el(form, 1), 4)), 192);
    // R64: one form for the block.
    qn_sexp* r64 = nullptr;
    ASSERT_EQ(get_query_omx_r64(&r64, &positions, rect, &t), 0);
    EXPECT_EQ(positions, nullptr);
    EXPECT_EQ(int_of(get_el(get_el(get_el(r64, 3), 2), 1)), 356);
    EXPECT_EQ(cr_sub_tile('1'), 128);
    EXPECT_EQ(cr_sub_tile('x'), 0);
  }));
}

TEST(OldMatrixRoad, R64RootThenDeepestNodeDrawAndMarkDirty) {
  OldRaster raster('G', 512, 512, 2);
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    ASSERT_NE(raster.m->opener_work, nullptr);
    static_cast<omx_work*>(raster.m->opener_work)->wait_limit = 7;
    const std::vector<qz_point> points = {{10, 20}, {300, 400}};
    std::vector<std::uint32_t> colours = raster.draw_until_drawn(points, 1.0f);
    EXPECT_EQ(colours[0], grey(level_pixel(0, 10, 20)));
    EXPECT_EQ(colours[1], grey(level_pixel(0, 300, 400)));
    // The root (level 1) came first, then the two level-0 nodes.
    ASSERT_GE(raster.own.asked.size(), 3u);
    EXPECT_EQ(raster.own.asked[0], "1 0 0");
    EXPECT_GT(raster.own.dirty, 0);
    // Each reply for a shown raster shrinks the wait limit by a second, never below 5.
    EXPECT_EQ(static_cast<omx_work*>(raster.m->opener_work)->wait_limit, 5);
    // Drawn again: nothing more is asked.
    const std::size_t before = raster.own.asked.size();
    raster.draw_until_drawn(points, 1.0f, 1);
    EXPECT_EQ(raster.own.asked.size(), before);
  }));
}

TEST(OldMatrixRoad, CrLowerLevelsDecodeAgainstTheirParent) {
  OldRaster raster('0', 512, 512, 2);
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    const std::vector<qz_point> points = {{10, 20}, {301, 401}};
    std::vector<std::uint32_t> colours = raster.draw_until_drawn(points, 1.0f);
    // Difference 0: each level-0 pixel is its parent's.
    EXPECT_EQ(colours[0], grey(level_pixel(1, 5, 10)));
    EXPECT_EQ(colours[1], grey(level_pixel(1, 150, 200)));
    // The root's 16 sub-tiles, then 16 of each level-0 node drawn.
    EXPECT_EQ(raster.own.asked.size(), 48u);
  }));
}

TEST(OldMatrixRoad, HiddenRasterRequestsAreDroppedUnsent) {
  OldRaster raster('G', 256, 256, 1);
  raster.own.shown = false;
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    const int stale = omx_count.stale;
    Request r({{5, 5}}, 1.0f, kNoColourCell);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    raster.settle();
    EXPECT_TRUE(raster.own.asked.empty());
    EXPECT_GT(omx_count.stale, stale);
  }));
}

TEST(OldMatrixRoad, RequestsDrawnPastAreDroppedUnsent) {
  OldRaster raster('G', 256, 256, 1);
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    // A spiral step that any request outruns: the request is older than
    // spiral_count + 2 draws as soon as it is taken.
    const std::int32_t saved = spiral_count;
    spiral_count = -3;
    const int stale = omx_count.stale;
    Request r({{5, 5}}, 1.0f, kNoColourCell);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    raster.settle();
    spiral_count = saved;
    EXPECT_TRUE(raster.own.asked.empty());
    EXPECT_GT(omx_count.stale, stale);
    // One draw later than asked is not stale with the real step.
    raster.draw_until_drawn({{5, 5}}, 1.0f);
    EXPECT_EQ(raster.own.asked.size(), 1u);
  }));
}

TEST(OldMatrixRoad, ErrorRepliesAndAbortsFailTheNodeAndMarkTheResource) {
  OldRaster raster('G', 256, 256, 1);
  raster.own.answer_error = true;
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    const int failed = omx_count.failed;
    Request r({{5, 5}}, 1.0f, kNoColourCell);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    raster.settle();
    EXPECT_GT(omx_count.failed, failed);
    // The entry is no registered resource: its error value is not a root,
    // so the status and the noted text are read.
    EXPECT_EQ(raster.entry.incremental_status, kStatusError);
    EXPECT_STREQ(omx_count.last_error, "refused");
    // The node has no colour; the next draw asks again.
    const std::size_t asked = raster.own.asked.size();
    Request again({{5, 5}}, 1.0f, 7);
    draw_pixel_data(nullptr, &raster.entry, &again.request, nullptr);
    EXPECT_EQ(again.colours[0], kNoColourCell);
    raster.settle();
    EXPECT_GT(omx_count.failed, failed + 1);
    EXPECT_EQ(raster.own.asked.size(), asked);
  }));
}

TEST(OldMatrixRoad, AbortFlagGivesTransErrorWithoutSending) {
  OldRaster raster('G', 256, 256, 1);
  raster.own.abort_on_show = true;
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    Request r({{5, 5}}, 1.0f, kNoColourCell);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    raster.settle();
    EXPECT_TRUE(raster.own.asked.empty());
    EXPECT_EQ(raster.entry.incremental_status, kStatusError);
    EXPECT_STREQ(omx_count.last_error, "trans error");
  }));
}

TEST(OldMatrixRoad, ReplyForAHiddenRasterWithinTheWaitLimitIsStored) {
  OldRaster raster('G', 256, 256, 1);
  // Shown when the request goes out, hidden when its reply is taken.
  raster.own.hide_after = 1;
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    const int stored = omx_count.stored;
    Request r({{5, 5}}, 1.0f, kNoColourCell);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    raster.settle();
    EXPECT_EQ(raster.own.asked.size(), 1u);
    EXPECT_EQ(omx_count.stored, stored + 1);
    raster.own.hide_after = -1;
    std::vector<std::uint32_t> colours = raster.draw_until_drawn({{5, 5}}, 1.0f, 1);
    EXPECT_EQ(colours[0], grey(level_pixel(0, 5, 5)));
  }));
}

}  // namespace

namespace {

TEST(OldMatrixOpen, UnknownKindFailsTheResourceWithoutAMatrix) {
  OldRaster raster('Z', 256, 256, 1);
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    EXPECT_EQ(raster.m, nullptr);
    EXPECT_EQ(raster.entry.initial_status, kStatusError);
    // Drawing it leaves the cells as they were.
    Request r({{5, 5}}, 1.0f, 7);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    EXPECT_EQ(r.colours[0], 7u);
  }));
}

TEST(OldMatrixOpen, R64RootBecomesOkAndIsNotFetchedAgain) {
  OldRaster raster('P', 256, 256, 1);
  ASSERT_TRUE(frame_test::in_task([&] {
    raster.open();
    raster.draw_until_drawn({{5, 5}}, 1.0f);
    dim_code code[3] = {0, 0, 0};
    int res = 0;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&res, raster.m, code, -1);
    const int state = node != nullptr ? node->state : -1;
    i_unlock_task(matrix_lock, "test");
    EXPECT_EQ(state, kNodeOk);
    for (int i = 0; i < 3; ++i) raster.draw_until_drawn({{5, 5}, {200, 100}}, 1.0f, 1);
    EXPECT_EQ(raster.own.asked.size(), 1u);
  }));
}

}  // namespace

namespace {

TEST(OldMatrixDirty, ABurstOfArrivalsIsDrainedInOnePass) {
  OldRaster raster('P', 256, 256, 1);
  ASSERT_TRUE(frame_test::in_task([&] {
    sleep_sec(1);
    const int passes = omx_count.dirty_passes;
    const float rect[4] = {0, 0, 1, 1};
    for (int i = 0; i < 50; ++i) insert_dirty(&raster.entry, rect);
    raster.settle(1);
    EXPECT_EQ(raster.own.dirty, 50);
    EXPECT_EQ(omx_count.dirty_passes, passes + 1);
  }));
}

}  // namespace
