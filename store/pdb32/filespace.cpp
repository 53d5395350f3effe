// Reserving and giving back room in a 32-bit store file.
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb32/pdb.h"
#include "store/pdb32/pdb_internal.h"

namespace {

// A free block describes at most what its 16-bit size field holds; room
// that would need more stays in separate blocks.
bool fits_one_block(std::uint64_t size) { return size <= kPdbMaxRecord; }

bool write_header_at(pdb* db, const pdb_record_header* header, std::uint32_t position) {
  pdb_record_header file_order = *header;
  change_endian_header(&file_order);
  return fa_write(db->fd, &file_order, sizeof file_order, position) == sizeof file_order;
}

std::uint64_t end_of(const freelist_entry* block) { return block->fofs + std::uint64_t{block->size}; }

[[noreturn]] void overlap() { er_panic("free_filespace(1)"); }

}  // namespace

std::uint32_t alloc_filespace(pdb* db, const pdb_record_header* header) {
  const std::uint32_t request = header->length;
  if (request < 8) er_panic("alloc_filespace sizeoerror(1)");
  if (db->freelist == nullptr) er_panic("alloc_filespace(1)");
  freelist_entry* before = db->freelist;
  for (freelist_entry* block = next_freelist(db, before); block != nullptr;
       before = block, block = next_freelist(db, block)) {
    if (block->size == request) {
      const std::uint32_t position = block->fofs;
      delete_freelist(db, before);
      if (!write_header_at(db, header, position)) er_panic("alloc_filespace(3)");
      return position;
    }
    if (block->size > request + 8) {
      // The record takes the front of the block; the rest moves up. The
      // moved block is written before the link to it changes.
      const std::uint32_t position = block->fofs;
      if (!write_header_at(db, header, position)) er_panic("alloc_filespace(3)");
      move_freelist_entry(db, block, block->fofs + request);
      block->size = static_cast<std::uint16_t>(block->size - request);
      save_freelist(db, block);
      before->next = block->fofs;
      save_freelist(db, before);
      return position;
    }
  }
  pdb_record_header file_order = *header;
  change_endian_header(&file_order);
  const std::int64_t position = fs_raw_write(db, &file_order, 3);
  return position < 0 ? 0 : static_cast<std::uint32_t>(position);
}

void free_filespace(pdb* db, std::uint32_t p) {
  unsigned char bytes[8];
  // The header through the file's read mapping when it lies inside it.
  const bool mapped = p >= kPdbFirstRecord && read_map_copy(&db->map, db->fd, p, bytes, sizeof bytes);
  if (!mapped && (p < kPdbFirstRecord || store_pread_s(db->fd, bytes, sizeof bytes, p) < 4)) {
    er_panic("free_filespace(2)");
  }
  const std::uint32_t s = get_be16(bytes + 2);
  if (s < sizeof(pdb_record_header)) er_panic("free_filespace(2)");
  if (p + std::uint64_t{s} >= pdb_file_size(db)) {
    if (store_resize(db->fd, p) != 0) er_panic("free_filespace(3)");
    db->size = p;
    truncate_check(db);
    return;
  }
  if (db->freelist == nullptr) er_panic("free_filespace(1)");
  const std::uint64_t p_end = p + std::uint64_t{s};
  freelist_entry* head = db->freelist;
  freelist_entry* first = next_freelist(db, head);
  if (first == nullptr) {
    insert_freelist(db, head, p, s);
    return;
  }
  if (first->fofs < p) {
    if (end_of(first) > p) overlap();
    if (end_of(first) == p && fits_one_block(first->size + std::uint64_t{s})) {
      first->size = static_cast<std::uint16_t>(first->size + s);
      save_freelist(db, first);
    } else {
      insert_freelist(db, head, p, s);
    }
    return;
  }
  // Walk down to the pair of blocks around p, from the lowest loaded block
  // at or above p (found through the index, so that the loaded part of the
  // list is not walked again).
  freelist_entry* above_upper = head;
  freelist_entry* upper = first;
  nearest_loaded_above(db, p, &above_upper, &upper);
  freelist_entry* lower = next_freelist(db, upper);
  while (lower != nullptr && lower->fofs >= p) {
    above_upper = upper;
    upper = lower;
    lower = next_freelist(db, upper);
  }
  if (upper->fofs < p_end) overlap();
  const bool upper_touches = upper->fofs == p_end;
  if (lower == nullptr) {
    if (upper_touches && fits_one_block(upper->size + std::uint64_t{s})) {
      move_freelist_entry(db, upper, p);
      upper->size = static_cast<std::uint16_t>(upper->size + s);
      save_freelist(db, upper);
      above_upper->next = p;
      save_freelist(db, above_upper);
    } else {
      insert_freelist(db, upper, p, s);
    }
    return;
  }
  if (end_of(lower) > p) overlap();
  const bool lower_touches = end_of(lower) == p;
  if (upper_touches && lower_touches && fits_one_block(lower->size + std::uint64_t{s} + upper->size)) {
    // The three become one block at the lower block's position: the upper
    // block is unlinked first, so a crash in between loses room but leaves
    // no two blocks overlapping.
    const std::uint32_t merged = lower->size + s + upper->size;
    delete_freelist(db, above_upper);
    lower->size = static_cast<std::uint16_t>(merged);
    save_freelist(db, lower);
  } else if (upper_touches && fits_one_block(upper->size + std::uint64_t{s})) {
    move_freelist_entry(db, upper, p);
    upper->size = static_cast<std::uint16_t>(upper->size + s);
    save_freelist(db, upper);
    above_upper->next = p;
    save_freelist(db, above_upper);
  } else if (lower_touches && fits_one_block(lower->size + std::uint64_t{s})) {
    lower->size = static_cast<std::uint16_t>(lower->size + s);
    save_freelist(db, lower);
  } else {
    insert_freelist(db, upper, p, s);
  }
}
