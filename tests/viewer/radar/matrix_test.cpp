// Radar matrices: the root, growth upwards, resolution bands, look-ups
// without creation, filing, the fitting rule, freeing and degenerate
// rectangles.
#include "tests/viewer/radar/radar_test_support.h"

#include "viewer/radar/crd_ring.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using radar_test::in_task;
using radar_test::LStr;

namespace {

// Checks the tree of radar cells kept for a query thread: how it is rooted, grown and split, how
// nodes are filed into its cells, and how cells and links go away again. The fixture makes one
// radar with one query thread; entry is that thread's record in the radar, and its matrix field
// holds the root of the tree. The tests do their work through locked, which holds radar_lock while
// the body runs. Look-ups return a list that is freed apart from the cells it names, and filing
// joins nodes to cells by links.
struct Matrices : ::testing::Test {
  radar* r = nullptr;
  radar_qt* entry = nullptr;
  std::int32_t id = 0;
  void SetUp() override {
    radar_test::start();
    ASSERT_TRUE(in_task([&] {
      r = new_radar(nullptr);
      auto* t = new query_thread;
      t->url = LStr("qnp://h/a.crd").c_str();
      rc_insert_q_thread(r, t);
      // The id is read after the insertion and before the free, because it is the key by which
      // entry is then found.
      id = t->id;
      free_query_thread(t);
      entry = _search_q_thread(r, id);
    }));
  }
  void TearDown() override { ASSERT_TRUE(in_task([&] { detach_radar(r); })); }
  // Runs body under radar_lock in a task.
  void locked(const std::function<void()>& body) {
    ASSERT_TRUE(in_task([&] {
      i_lock_task(radar_lock);
      // A failing ASSERT inside body returns from body alone, so the unlock below is still
      // reached.
      body();
      i_unlock_task(radar_lock, "test");
    }));
  }
};

void square(const radar_matrix* m, float out[4]) {
  // Quarter 0 holds the low corner and quarter 3 the high one, so together they give the whole
  // cell: -200, -200, 800, 800 for the root of the first test.
  out[0] = m->quads[0][0];
  out[1] = m->quads[0][1];
  out[2] = m->quads[3][2];
  out[3] = m->quads[3][3];
}

// A link sits in two lists at once, one through next_in_node and one through next_in_matrix.
// Counting from both sides shows a link that was taken out of only one of them.
int links_of(const radar_crd* node) {
  int n = 0;
  for (const mtx_link* l = node->mtx_links; l != nullptr; l = l->next_in_node) ++n;
  return n;
}

int links_of(const radar_matrix* m) {
  int n = 0;
  for (const mtx_link* l = m->mtx_links; l != nullptr; l = l->next_in_matrix) ++n;
  return n;
}

// A node standing alone (outside any ring) with its own area.
radar_crd lone_node(float reso) {
  radar_crd node;
  node.reso = reso;
  return node;
}

}  // namespace

TEST_F(Matrices, RootOfA100By100Rectangle) {
  locked([&] {
    const float rect[4] = {0, 0, 100, 100};
    // The request is 1.5 times the resolution the root is expected to get, which falls inside the
    // root's own band, so the root itself is the answer and no child is made.
    rml* cells = _get_radar_matrix(r, entry, rect, 1, static_cast<float>(0.70710678118 * 5 * 1.5));
    ASSERT_EQ(rml_length(cells), 1);
    radar_matrix* root = entry->matrix;
    EXPECT_EQ(cells->matrix, root);
    // This frees the list only; the cell belongs to the tree and is read further on.
    _free_radar_matrix_list(cells);
    EXPECT_EQ(root->reso, static_cast<float>(0.70710678118 * 5));
    // Twice its own resolution is the mark of a cell with nothing loaded yet.
    EXPECT_EQ(root->loaded, 2 * root->reso);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(r->mtx_count, 1);
    // Quarters of side 500 from an origin 250 below the centre (50, 50).
    const float want[4][4] = {{-200, -200, 300, 300}, {-200, 300, 300, 800}, {300, -200, 800, 300}, {300, 300, 800, 800}};
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(root->quads[k][c], want[k][c]) << k << " " << c;
  });
}

TEST_F(Matrices, GrowsUpwardsBelowTheRootResolution) {
  locked([&] {
    const float rect[4] = {0, 0, 100, 100};
    const float reso = static_cast<float>(0.70710678118 * 5);
    _free_radar_matrix_list(_get_radar_matrix(r, entry, rect, 1, reso));
    radar_matrix* first = entry->matrix;
    // One growth step halves the resolution to reso / 2, still above reso / 3, so a second step to
    // reso / 4 is needed. Two new cells on top of the first root make the count 3.
    rml* cells = _get_radar_matrix(r, entry, rect, 1, reso / 3);
    ASSERT_EQ(rml_length(cells), 1);
    EXPECT_EQ(cells->matrix, entry->matrix);
    _free_radar_matrix_list(cells);
    EXPECT_EQ(entry->matrix->reso, reso / 4);
    EXPECT_EQ(r->mtx_count, 3);
    // Towards higher coordinates: the first root is the lower corner's
    // grandchild.
    ASSERT_NE(entry->matrix->children[0], nullptr);
    EXPECT_EQ(entry->matrix->children[0]->children[0], first);
    float s[4];
    square(entry->matrix, s);
    EXPECT_EQ(s[0], -200);
    EXPECT_EQ(s[1], -200);
    // The first root spans 1000 units from -200. Two doublings make it 4000, and as the low corner
    // stays in place the high one moves to 3800.
    EXPECT_EQ(s[2], 3800);
    EXPECT_EQ(s[3], 3800);
    // A rectangle below the tree grows it towards lower x.
    const float left[4] = {-3000, 0, -2900, 100};
    _free_radar_matrix_list(_get_radar_matrix(r, entry, left, 1, reso / 4));
    square(entry->matrix, s);
    // One more doubling to 8000 with the upper x edge kept at 3800 puts the lower edge at -4200,
    // which takes in -3000.
    EXPECT_LE(s[0], -3000);
    EXPECT_EQ(s[2], 3800);
    EXPECT_NE(entry->matrix->children[2], nullptr);  // the old root sits in the upper x half
  });
}

TEST_F(Matrices, BandEdgesAndLookUpsWithoutCreation) {
  locked([&] {
    const float rect[4] = {0, 0, 100, 100};
    const float reso = static_cast<float>(0.70710678118 * 5);
    _free_radar_matrix_list(_get_radar_matrix(r, entry, rect, 1, reso));
    radar_matrix* root = entry->matrix;
    // The band includes its upper end.
    rml* at_edge = _get_radar_matrix(r, entry, rect, 1, 2 * reso);
    ASSERT_EQ(rml_length(at_edge), 1);
    EXPECT_EQ(at_edge->matrix, root);
    _free_radar_matrix_list(at_edge);
    // Just above: nothing without creation, then the one quarter that
    // meets the rectangle.
    EXPECT_EQ(_get_radar_matrix(r, entry, rect, 0, 2.5f * reso), nullptr);
    EXPECT_EQ(r->mtx_count, 1);
    rml* made = _get_radar_matrix(r, entry, rect, 1, 2.5f * reso);
    ASSERT_EQ(rml_length(made), 1);
    // The rectangle from 0 to 100 lies wholly inside quarter 0, which spans -200 to 300, so the
    // other three quarters are not made.
    EXPECT_EQ(made->matrix, root->children[0]);
    EXPECT_EQ(made->matrix->reso, 2 * reso);
    EXPECT_EQ(made->matrix->parent, root);
    _free_radar_matrix_list(made);
    // A rectangle over the centre meets all four quarters; only the
    // existing child comes back without creation.
    const float centre[4] = {250, 250, 350, 350};
    // The quarters meet at (300, 300), inside this rectangle, but so far only children[0] exists.
    rml* existing = _get_radar_matrix(r, entry, centre, 0, 2.5f * reso);
    EXPECT_EQ(rml_length(existing), 1);
    _free_radar_matrix_list(existing);
    rml* all = _get_radar_matrix(r, entry, centre, 1, 2.5f * reso);
    EXPECT_EQ(rml_length(all), 4);
    // Results come in reverse quarter order: each child's result in front.
    EXPECT_EQ(all->matrix, root->children[3]);
    _free_radar_matrix_list(all);
    EXPECT_EQ(r->mtx_count, 5);
    // The root has the lowest resolution value in the tree, as each level below it doubles the
    // value.
    EXPECT_EQ(_get_qt_min_reso(r), reso);
  });
}

TEST_F(Matrices, FilingTwiceKeepsOneLinkAndFreeingUnlinks) {
  // The node is declared outside the locked body and the tree is freed inside it, so no cell still
  // links to the node when it goes out of scope.
  radar_crd node = lone_node(1.0f);
  locked([&] {
    r->win_rect[2] = r->win_rect[3] = 100;
    r->win_reso = 10;
    const float box[4] = {10, 10, 20, 20};
    ASSERT_EQ(_file_radar_node(r, entry, &node, box, node.reso), 0);
    const int first = links_of(&node);
    EXPECT_GE(first, 1);
    ASSERT_EQ(_file_radar_node(r, entry, &node, box, node.reso), 0);
    EXPECT_EQ(links_of(&node), first);
    EXPECT_EQ(links_of(node.mtx_links->matrix), 1);
    // Unlinking marks the cells as not loaded.
    node.mtx_links->matrix->loaded = 0;
    // The cell is remembered here because unlinking empties node.mtx_links, the only way to it
    // from the node.
    radar_matrix* cell = node.mtx_links->matrix;
    _delete_node_from_crd(&node);
    EXPECT_EQ(node.mtx_links, nullptr);
    EXPECT_EQ(links_of(cell), 0);
    // The mark was 0 before, so this value can only come from the unlinking.
    EXPECT_EQ(cell->loaded, 2 * cell->reso);
    ASSERT_EQ(_file_radar_node(r, entry, &node, box, node.reso), 0);
    _free_radar_matrix_all(r);
    // Freeing the cells must clear the node's side too, or its list would point at freed links.
    EXPECT_EQ(node.mtx_links, nullptr);
    EXPECT_EQ(r->mtx_count, 0);
    EXPECT_EQ(entry->matrix, nullptr);
  });
}

TEST_F(Matrices, ClippedNodesAreFiledAgainWhenTheViewLeavesTheFit) {
  radar_crd* node = nullptr;
  locked([&] {
    r->win_rect[0] = r->win_rect[1] = 0;
    r->win_rect[2] = r->win_rect[3] = 10;
    r->win_reso = 1;
    // The node is made in the radar, unlike a lone_node, because _fitting_check_all is given only
    // the radar and a view.
    node = _new_radar_crd(r);
    node->reso = 1;
    node->use = 0;
    const float box[4] = {-1e6f, -10, 1e6f, 10};
    // The box is stored in the node as well, since the later fitting check gets no box as an
    // argument.
    for (int k = 0; k < 4; ++k) node->bbox[k] = box[k];
    ASSERT_EQ(_file_radar_node(r, entry, node, box, 1), 0);
    EXPECT_EQ(node->flags & kCrdClipped, kCrdClipped);
    // Window (-20, -20)-(30, 30), limit 50: 500 units around the view.
    EXPECT_EQ(entry->fit_rect[0], -245);
    // The view's centre is 5, and 250 to each side gives -245 and 255.
    EXPECT_EQ(entry->fit_rect[2], 255);
    // In y the node's box is narrower than the 500 units, so its own edges stay.
    EXPECT_EQ(entry->fit_rect[1], -10);
    EXPECT_EQ(entry->fit_rect[3], 10);
    // A view inside the fit changes nothing.
    const float inside[4] = {0, 0, 10, 10};
    _fitting_check_all(r, inside);
    EXPECT_EQ(entry->fit_rect[0], -245);
    const float away[4] = {5000, 0, 5010, 10};
    _fitting_check_all(r, away);
    EXPECT_LE(entry->fit_rect[0], 5000);
    EXPECT_GE(entry->fit_rect[2], 5010);
    bool covers = false;
    for (mtx_link* l = node->mtx_links; l != nullptr; l = l->next_in_node) {
      float s[4];
      square(l->matrix, s);
      // Only x is tested, at 5005, the middle of the new view; one linked cell over it is enough.
      if (s[0] <= 5005 && s[2] >= 5005) covers = true;
    }
    EXPECT_TRUE(covers);
  });
}

TEST_F(Matrices, DegenerateRectanglesAreRefusedOrGivenAMinimumSize) {
  locked([&] {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[][4] = {{nan, 0, 1, 1}, {0, 0, inf, 1}, {0, -inf, 1, 1}};
    for (const auto& rect : bad) {
      EXPECT_EQ(_init_radar_matrix(r, entry, rect), nullptr);
      EXPECT_EQ(_get_radar_matrix(r, entry, rect, 1, 1.0f), nullptr);
      // A refused rectangle leaves no root behind, so each round starts from an empty tree.
      EXPECT_EQ(entry->matrix, nullptr);
      radar_crd node = lone_node(1.0f);
      EXPECT_EQ(_file_radar_node(r, entry, &node, rect, 1.0f), -1);
      EXPECT_EQ(node.mtx_links, nullptr);
    }
    EXPECT_EQ(r->mtx_count, 0);
    // A point far from the origin: a finite root whose quarters stay apart.
    const float point[4] = {1e6f, 5e5f, 1e6f, 5e5f};
    radar_matrix* root = _init_radar_matrix(r, entry, point);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(std::isfinite(root->reso));
    EXPECT_GT(root->reso, 0);
    // Near 1e6 neighbouring floats lie 0.0625 apart, so quarters sized too small would have edges
    // that round to the same number.
    EXPECT_LT(root->quads[0][0], root->quads[3][2]);
    EXPECT_LT(root->quads[0][1], root->quads[3][3]);
    radar_crd node = lone_node(1.0f);
    r->win_rect[0] = r->win_rect[2] = 1e6f;
    r->win_rect[1] = r->win_rect[3] = 5e5f;
    r->win_reso = 0;  // a view of no extent and no resolution
    EXPECT_EQ(_file_radar_node(r, entry, &node, point, 1.0f), 0);
    EXPECT_GE(links_of(&node), 1);
    // This unlinks the node and removes the far root, so the look-up below has to build a new one
    // around the line.
    _free_radar_matrix_all(r);
    // Zero width near the origin, looked up at a fine resolution.
    const float line[4] = {5, 0, 5, 10};
    rml* cells = _get_radar_matrix(r, entry, line, 1, 100.0f);
    EXPECT_GE(rml_length(cells), 1);
    _free_radar_matrix_list(cells);
  });
}

TEST_F(Matrices, FilingThroughTheRingUsesTheNodesPoints) {
  locked([&] {
    r->win_rect[2] = r->win_rect[3] = 100;
    r->win_reso = 10;
    radar_crd* node = _new_radar_crd(r);
    node->use = 0;
    qz_point* points = crd_points_of(r, node);
    for (int k = 0; k < kCrdPoints; ++k) points[k] = {static_cast<float>(10 + k), static_cast<float>(20 - k)};
    node->reso = 0;
    // Returning 0 does not mean the node was filed: resolution 0 counts as success with no links.
    EXPECT_EQ(insert_radar_matrix(r, id, node, 0), 0);
    EXPECT_EQ(node->mtx_links, nullptr);  // a node of resolution 0 is never filed
    node->reso = 2;
    EXPECT_EQ(insert_radar_matrix(r, id, node, 0), 0);
    EXPECT_EQ(node->bbox[0], 10);
    // The points run from (10, 20) to (17, 13), x rising while y falls, so the box takes its low y
    // from the last point and its high y from the first.
    EXPECT_EQ(node->bbox[1], 13);
    EXPECT_EQ(node->bbox[2], 17);
    EXPECT_EQ(node->bbox[3], 20);
    EXPECT_NE(node->mtx_links, nullptr);
    // No thread has this id, so there is no tree to file into.
    EXPECT_EQ(insert_radar_matrix(r, id + 999, node, 0), -1);
  });
}
