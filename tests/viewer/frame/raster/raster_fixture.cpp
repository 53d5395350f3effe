/*
 * Builds small in-memory rasters and the draw requests run against them. The constructor sets up
 * the matrix and hangs it on the resource entry; put_node then fills nodes one at a time under
 * matrix_lock, and a draw reads them through that entry. Nodes never put stay absent, which is how
 * a test leaves gaps for coarser data to fill.
 */
#include "tests/viewer/frame/raster/raster_fixture.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace raster_test {

Raster::Raster(int width, int height, int levels, float pitch, int divide) {
  entry.type = kResourceLuster;
  entry.luster.resolution = pitch;
  entry.luster.layer_kind = 'P';
  set_luster_levels(&entry.luster, width, height, levels);
  m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
  matrix_param p{};
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamLevels] = static_cast<std::uintptr_t>(levels);
  EXPECT_EQ(set_matrix_param(m, &p), 0);
  for (int d = 0; d < 2; ++d) {
    // Sizes and divides are in bits: 8 gives 256-pixel blocks, and at level 2 with divide 2 a cell
    // spans 1 << 4 = 16 level-0 pixels.
    EXPECT_EQ(set_matrix_block_size(m, d, 8), 0);
    EXPECT_EQ(set_matrix_dim_divide(m, d, divide), 0);
  }
  EXPECT_EQ(set_matrix_pixel_size(m, 0, static_cast<std::uint64_t>(width)), 0);
  EXPECT_EQ(set_matrix_pixel_size(m, 1, static_cast<std::uint64_t>(height)), 0);
  const std::uint32_t none = kNoColourCell;
  for (int c = 0; c < 2; ++c) {
    matrix_channel_info info{&mx_type_uint32_v, 0, &none, 0};
    EXPECT_EQ(set_matrix_channel_info(m, c, &info), 0);
  }
  set_matrix_mode(m, kMatrixOpen);
  entry.luster.tile_matrix = m;
}

Raster::~Raster() = default;

void Raster::put_node(int level, std::int64_t x, std::int64_t y, const std::function<std::uint32_t(int, int)>& paint,
                      const std::int32_t* sizes) {
  dim_code code[3] = {level, x, y};
  int r = 0;
  i_lock_task(matrix_lock);
  matrix_node* node = _get_matrix_node(&r, m, code, 2);
  ASSERT_NE(node, nullptr);
  const vector_shape shape{2, sizes, nullptr, nullptr};
  void* block = sizes != nullptr ? mxt_alloc_vector(&mx_type_uint32_v, kAllocDebug, &shape, nullptr)
                                 : mxt_alloc_vector_by_dim_code(m, &mx_type_uint32_v, kAllocDebug, node->code, nullptr);
  ASSERT_NE(block, nullptr);
  auto* cells = reinterpret_cast<std::uint32_t*>(vec_data(block));
  // Dimension 0 runs fastest: in a 100 x 60 block, paint(3, 2) lands in cell 203.
  for (int j = 0; j < vec_size(block, 1); ++j)
    for (int i = 0; i < vec_size(block, 0); ++i) cells[i + vec_size(block, 0) * j] = paint(i, j);
  node->channels[1].block = block;
  node_set_state(node, kNodeOk);
  if (level + 1 < m->total_levels) {
    dim_code up[3] = {level + 1, x, y};
    matrix_node* parent = _get_matrix_node(&r, m, up, -1);
    // A parent not yet made is passed over without an error, so put coarser nodes first if they
    // are to list this one.
    if (parent != nullptr) _insert_dim_code_index(parent, code, 0);
  }
  i_unlock_task(matrix_lock, "put_node");
}

Request::Request(std::vector<qz_point> pts, float weight, std::uint32_t sentinel)
    : points(std::move(pts)), weights(points.size(), weight), colours(points.size(), sentinel) {
  // These point into the vectors' storage, so resizing a vector or copying the Request leaves them
  // on the old arrays.
  request.points = points.data();
  request.weights = weights.data();
  request.colours = colours.data();
  request.count = static_cast<std::int32_t>(points.size());
}

}  // namespace raster_test
