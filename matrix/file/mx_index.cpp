// The node index of a matrix file: an AVL tree in the file whose keys are
// the node record's position (8 bytes) and the node's compressed dim code,
// ordered by the dim codes alone.
#include "matrix/file/mx_code.h"
#include "matrix/file/mx_file.h"
#include "matrix/file/mx_index.h"

#include "store/common/byte_order.h"

#include <cstring>
#include <vector>

namespace {

std::int64_t align64(const matrix* m, std::int64_t level, int i, std::int64_t x) {
  const std::int64_t s = m->block_bits[i] + level * m->divide_bits[i];
  if (s >= 64 || s < 0) return 0;
  return x & ~((std::int64_t{1} << s) - 1);
}

favt64* index_root(matrix* m) {
  int error = 0;
  favt64* root = get_root64(&error, m->file->db, sub_get64(m->file, kSubIndexRoot), mx_dim_code_endian);
  return error == 0 ? root : nullptr;
}

std::vector<unsigned char> key_of(matrix* m, std::uint64_t position, const dim_code* code) {
  std::vector<unsigned char> key(8);
  std::memcpy(key.data(), &position, 8);
  get_compressed_dim_code(&key, code, m->dimension_count);
  return key;
}

}  // namespace

int mx_dim_code_cmp(const void* a, const void* b, void* user) {
  auto* m = static_cast<matrix*>(user);
  const int d = m->dimension_count;
  if (d <= 0) return 0;
  // A key holds at most this many bytes of dim code.
  const std::size_t room = static_cast<std::size_t>(kCompressedCodeMax) * static_cast<std::size_t>(d + 1) + 1;
  std::int64_t x[30], y[30];
  const bool xa = get_uncompressed_dim_code(x, d, static_cast<const unsigned char*>(a) + 8, room) > 0;
  const bool yb = get_uncompressed_dim_code(y, d, static_cast<const unsigned char*>(b) + 8, room) > 0;
  if (!xa || !yb) return xa == yb ? 0 : (xa ? 1 : -1);
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  for (int i = 0; i < d; ++i) {
    const std::int64_t p = align64(m, x[0], i, x[1 + i]), q = align64(m, y[0], i, y[1 + i]);
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

void mx_dim_code_endian(void* key, std::uint64_t length) {
  if (length < 8) return;
  std::uint64_t position;
  std::memcpy(&position, key, 8);
  position = swap_if_needed(position);
  std::memcpy(key, &position, 8);
}

std::uint64_t mx_index_search(matrix* m, const dim_code* code) {
  favt64* root = index_root(m);
  if (root == nullptr) return 0;
  const std::vector<unsigned char> key = key_of(m, 0, code);
  int error = 0;
  favt64* top = root_node64(&error, root);
  favt64* found = top != nullptr ? favt64_search(&error, root, top, key.data(), mx_dim_code_cmp, m) : nullptr;
  if (found == nullptr || found->key_length < 8) return 0;
  std::uint64_t position;
  std::memcpy(&position, found->key, 8);
  return position;
}

int mx_index_insert(matrix* m, std::uint64_t position, const dim_code* code) {
  favt64* root = index_root(m);
  if (root == nullptr) return -1;
  const std::vector<unsigned char> key = key_of(m, position, code);
  favt64* node = favt64_alloc_node(root, key.data(), key.size());
  if (node == nullptr) {
    m->file->index_state = -1;
    return -1;
  }
  int error = 0;
  favt64* holder = favt64_insert(&error, root, &root->top, node, mx_dim_code_cmp, m);
  if (holder == node) return 0;
  favt64_free_node(node);
  if (holder == nullptr) return -1;
  // A stale entry of the same dim code (its node was made again in memory
  // without being read): it now points at the new record.
  std::memcpy(holder->key, &position, 8);
  holder->flags |= kFavtChanged;
  return 0;
}

int mx_index_delete(matrix* m, const dim_code* code) {
  favt64* root = index_root(m);
  if (root == nullptr) return -1;
  const std::vector<unsigned char> key = key_of(m, 0, code);
  int error = 0;
  favt64* gone = favt64_delete(&error, root, &root->top, key.data(), mx_dim_code_cmp, m);
  if (gone == nullptr) return -1;
  favt64_free_node(gone);
  return 0;
}
