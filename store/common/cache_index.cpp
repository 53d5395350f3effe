#include "store/common/cache_index.h"

#include "store/common/byte_order.h"

#include <fcntl.h>
#include <sys/stat.h>

pdb* open_checked_cache_index(const char* path, std::uint32_t owner, store_check_keys keys) {
  struct stat info;
  if (::stat(path, &info) != 0 || info.st_size == 0) return nullptr;
  // The whole file is checked before the tree code, which stops the
  // program on a damaged record, may see it.
  if (!check_store_file(path, keys).ok) return nullptr;
  return open_filespace(path, O_RDWR, 0600, kPdbManageFreeSpace, owner, "UCS4", 0, 0);
}

pdb* create_cache_index(const char* path, std::uint32_t owner) {
  return open_filespace(path, O_RDWR | O_CREAT | O_TRUNC, 0600, kPdbManageFreeSpace, owner, "UCS4", 0, 0);
}

bool is_cache_tree_root(pdb* db, std::uint32_t position, std::uint32_t kind) {
  unsigned char bytes[12];
  if (position < kPdbFirstRecord || store_pread(db->fd, bytes, 12, position) != 12) return false;
  return get_be16(bytes) == PDB_FAVT_ROOT && get_be16(bytes + 2) == 12 && get_be32(bytes + 4) == kind;
}
