/*
 * Builds matrices backed by files, and nodes made by hand, so that tests can save them, load them
 * again and compare. A matrix is opened by its path, then shaped, then its header is saved. Nodes
 * come after the shape, because the number of their channels and the size of their child bits are
 * read from the matrix. A holder owns the arrays its node points into, and its blocks and child
 * list are released with the holder, not with the matrix.
 */
#include "tests/matrix/file/mx_file_support.h"

#include "matrix/types/descriptors.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mx_test {

std::string fresh_dir() {
  std::string pattern = ::testing::TempDir() + "mxfileXXXXXX";
  // mkdtemp writes the final name over the X characters in place, so it needs a writable copy that
  // ends in a zero byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  const char* made = mkdtemp(buffer.data());
  EXPECT_NE(made, nullptr);
  return std::string(buffer.data()) + "/";
}

matrix* named_matrix(const std::string& path) {
  l_char* name = nl_copy_str(&utf8_cm, path.c_str());
  matrix* m = open_matrix(nullptr, name, nullptr, nullptr, nullptr);
  d_f_ree(name);
  return m;
}

void shape(matrix* m, std::uint32_t options) {
  matrix_param p{};
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamOptions] = options;
  ASSERT_EQ(set_matrix_param(m, &p), 0);
  for (int i = 0; i < 2; ++i) {
    // Block size and divide are given in bits: 4 means 16 pixels a side, so 256 pixels make 16
    // blocks in each dimension.
    ASSERT_EQ(set_matrix_block_size(m, i, 4), 0);
    ASSERT_EQ(set_matrix_dim_divide(m, i, 1), 0);
    ASSERT_EQ(set_matrix_pixel_size(m, i, 256), 0);
  }
  std::int16_t fill = 0x1234;
  for (int c = 0; c < 2; ++c) {
    matrix_channel_info info{&mx_type_int16_v, kChannelSaved, &fill, 0};
    ASSERT_EQ(set_matrix_channel_info(m, c, &info), 0);
  }
  set_matrix_mode(m, kMatrixOpen);
}

matrix* new_file_matrix(const std::string& path, std::uint32_t options) {
  matrix* m = named_matrix(path);
  shape(m, options);
  EXPECT_EQ(save_matrix_header(m), 0);
  return m;
}

node_holder* make_node(matrix* m, std::vector<dim_code> code, int fill) {
  auto* h = new node_holder;
  // The vectors get their final size before the node takes their data pointers; growing one later
  // would leave the node pointing at freed memory.
  h->code = code;
  h->channels.assign(static_cast<std::size_t>(m->channel_count), matrix_node_channel{});
  h->node.owner = m;
  h->node.code = h->code.data();
  h->node.channels = h->channels.data();
  if (m->child_bits_size > 0) {
    h->bits.assign(static_cast<std::size_t>(m->child_bits_size), 0);
    h->node.child_bits = h->bits.data();
    h->node.bits_size = m->child_bits_size;
  }
  // A negative fill leaves the channel blocks null, which is the state wanted for a node about to
  // be loaded.
  if (fill >= 0) {
    for (int c = 0; c < m->channel_count; ++c) {
      void* block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, h->node.code, nullptr);
      const std::int64_t n = vec_count(block);
      for (std::int64_t k = 0; k < n; ++k) {
        // With fill 100, element 3 of channel 1 is 100 + 7 + 3 = 110.
        const auto v = static_cast<std::int16_t>(fill + 7 * c + k);
        std::memcpy(vec_data(block) + 2 * k, &v, 2);
      }
      h->channels[static_cast<std::size_t>(c)].block = block;
    }
  }
  return h;
}

void free_node(node_holder* h) {
  // The channel vector holds plain pointers, so the blocks must be freed before the holder is
  // deleted.
  for (auto& c : h->channels)
    if (c.block != nullptr) mx_type_int16_v.free(&mx_type_int16_v, c.block);
  for (int i = 0; i < h->node.child_count; ++i) free_dim_code(h->node.child_list[i]);
  if (h->node.child_list != nullptr) d_f_ree(h->node.child_list);
  delete h;
}

std::string channel_bytes(matrix*, const node_holder* h, int c) {
  const void* block = h->channels[static_cast<std::size_t>(c)].block;
  if (block == nullptr) return {};
  return std::string(static_cast<const char*>(block), static_cast<std::size_t>(mx_type_int16_v.get_size(&mx_type_int16_v, block)));
}

void close_file_matrix(matrix* m) {
  close_matrix_file(m);
  close_matrix(m);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace mx_test
