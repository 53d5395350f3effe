// Matrices with files for the tests: a fresh folder per test, matrices of
// a small 2-D shape with two saved int16 channels, and nodes built by hand
// (the file layer reads and writes only their code, channels, children and
// positions).
#pragma once

#include "matrix/file/mx_file.h"

#include <string>
#include <vector>

namespace mx_test {

std::string fresh_dir();
// A matrix named by the path, not yet shaped.
matrix* named_matrix(const std::string& path);
// Shapes it: 2-D 256 x 256, blocks of 16 x 16, two saved int16 channels.
void shape(matrix* m, std::uint32_t options);
matrix* new_file_matrix(const std::string& path, std::uint32_t options);

struct node_holder {
  matrix_node node{};
  std::vector<matrix_node_channel> channels;
  std::vector<std::uint8_t> bits;
  std::vector<dim_code> code;
};
// A node of the matrix at the code; with fill >= 0 its channel c holds a
// block whose element k is fill + 7 * c + k.
node_holder* make_node(matrix* m, std::vector<dim_code> code, int fill);
void free_node(node_holder* h);
// The bytes of channel c's block, empty when it has none.
std::string channel_bytes(matrix* m, const node_holder* h, int c);
void close_file_matrix(matrix* m);
std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& bytes);

}  // namespace mx_test
