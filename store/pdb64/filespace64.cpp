// Reserving and giving back room in a 64-bit store file, all in physical
// extents; a split or merge that would make a span no header form can
// describe is not made.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb64/pdb64.h"
#include "store/pdb64/pdb64_internal.h"

#include <cstdio>

namespace {

// Asked before a split or merge changes anything: 65,533 has a form, 65,534 has none.
bool describable(std::uint64_t span) {
  std::uint64_t logical = 0;
  return pdb64_logical_for_span(span, &logical);
}

// Gives 0 for a span without a form, so the callers here test describable first. A span of 100
// gives 112.
std::uint64_t logical_for(std::uint64_t span) {
  std::uint64_t logical = 0;
  pdb64_logical_for_span(span, &logical);
  return logical;
}

// The record's physical header, and 8 zero bytes behind it (where a free
// block's link was), at the position.
void write_header_at(pdb64* db, std::uint16_t type, std::uint64_t logical, std::uint64_t position) {
  unsigned char bytes[20] = {};
  const unsigned size = pdb64_encode_header(bytes, type, logical);
  // The smallest record alloc_filespace64 accepts, L 24, spans 12 bytes, so its 4-byte header and
  // the 8 zero bytes just fit.
  if (fa_write64(db->fd, bytes, size + 8u, position) < 0) er_panic("alloc_filespace(3)");
}

// The block keeps its position, so the entry above it stays as it is. Header and link are both
// rewritten because a longer span may need a longer header, which shifts the link: 60,000 grown by
// 10,000 goes from 4 to 8 header bytes.
void grow(pdb64* db, freelist_entry64* block, std::uint64_t span) {
  block->length = logical_for(extent_of(block) + span);
  save_freelist64(db, block);
}

// The block above moves down to the freed record's position, taking it in.
void move_down(pdb64* db, freelist_entry64* above, freelist_entry64* block, std::uint64_t position,
               std::uint64_t span) {
  block->length = logical_for(extent_of(block) + span);
  block->fofs = position;
  // The block is written at its new place before the entry above is made to point there.
  save_freelist64(db, block);
  above->next = position;
  save_freelist64(db, above);
}

}  // namespace

std::uint64_t alloc_filespace64(pdb64* db, const pdb64_logical_header* header) {
  check_freelist64(db);
  const std::uint64_t logical = header->length;
  // A shorter record could not hold a free block's header and link once it is freed.
  if (logical < 24) er_panic("alloc_filespace sizeoerror(1)");
  if (db->freelist == nullptr) er_panic("alloc_filespace(1)");
  const std::uint64_t request = pdb64_physical_length(logical);
  freelist_entry64* before = db->freelist;
  for (freelist_entry64* block = next_freelist64(db, before); block != nullptr;
       before = block, block = next_freelist64(db, block)) {
    // Equal logical lengths mean equal extents, so the whole block is unlinked and nothing is left
    // over.
    if (block->length == logical) {
      const std::uint64_t position = block->fofs;
      if (delete_freelist64(db, before) < 0) er_panic("alloc_filespace(2)");
      write_header_at(db, header->type, logical, position);
      check_freelist64(db);
      return position;
    }
    const std::uint64_t extent = extent_of(block);
    // For a request of 100 bytes, a block of 112 is passed over, while one of 113 leaves a free
    // block of 13.
    if (extent > request + 12 && describable(extent - request)) {
      const std::uint64_t position = block->fofs;
      write_header_at(db, header->type, logical, position);
      // The record takes the low end and the rest moves up, still between its neighbours. The
      // descending order holds, and only `before` needs a new link.
      block->fofs += request;
      block->length = logical_for(extent - request);
      save_freelist64(db, block);
      before->next = block->fofs;
      save_freelist64(db, before);
      check_freelist64(db);
      return position;
    }
  }
  unsigned char record[16] = {};
  put_be16(record, header->type);
  put_be64(record + 8, logical);
  const std::int64_t position = fs_raw_write64(db, record, 3);
  check_freelist64(db);
  // The file header lies at position 0, so 0 can stand for failure.
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

void free_filespace64(pdb64* db, std::uint64_t p) {
  check_freelist64(db);
  if (p == 0) er_panic("free_filespace64");
  unsigned char* header = p < kPdb64FirstRecord ? nullptr : read_filespace64f_header(db, p);
  if (header == nullptr) er_panic("free_filespace64(2)");
  const std::uint64_t s = pdb64_physical_length(get_be64(header + 8));
  d_f_ree(header);
  if (p + s >= pdb64_file_size(db)) {
    if (store_resize(db->fd, p) != 0) er_panic("free_filespace64(3)");
    db->size = p;
    // A free block right below the record now ends the file and has to go too. In a file of 300
    // bytes, freeing 200 to 300 above a free block from 150 to 200 leaves 150 bytes.
    truncate_check64(db);
    check_freelist64(db);
    return;
  }
  if (db->freelist == nullptr) er_panic("free_filespace(1)");
  const std::uint64_t p_end = p + s;
  freelist_entry64* head = db->freelist;
  freelist_entry64* first = next_freelist64(db, head);
  auto overlap_below = [&](const freelist_entry64* block) {
    std::fprintf(stderr, "=== %lli %lli / %lli %lli\n", static_cast<long long>(end_of(block)),
                 static_cast<long long>(p), static_cast<long long>(block->length),
                 static_cast<long long>(extent_of(block)));
    er_panic("free_filespace(1-1)");
  };
  if (first == nullptr) {
    insert_freelist64(db, head, p, s);
  } else if (first->fofs < p) {
    // The list descends, so when its first block lies below p, that block is the only one that can
    // touch the record.
    if (end_of(first) > p) overlap_below(first);
    if (end_of(first) == p && describable(extent_of(first) + s)) {
      grow(db, first, s);
    } else {
      insert_freelist64(db, head, p, s);
    }
  } else {
    freelist_entry64* above_upper = head;
    freelist_entry64* upper = first;
    freelist_entry64* lower = next_freelist64(db, upper);
    // Ends with `upper` as the lowest block at or above p and `lower` as the next one below, or
    // null. `above_upper` is kept because moving or unlinking `upper` rewrites the entry that
    // links to it.
    while (lower != nullptr && lower->fofs >= p) {
      above_upper = upper;
      upper = lower;
      lower = next_freelist64(db, upper);
    }
    // This also stops the program when `upper` starts at p itself, which means the record is
    // already free.
    if (upper->fofs < p_end) er_panic("free_filespace(1)");
    const bool upper_touches = upper->fofs == p_end;
    if (lower == nullptr) {
      if (upper_touches && describable(extent_of(upper) + s)) {
        move_down(db, above_upper, upper, p, s);
      } else {
        insert_freelist64(db, upper, p, s);
      }
    } else {
      if (end_of(lower) > p) overlap_below(lower);
      const bool lower_touches = end_of(lower) == p;
      // Tried first, because joining one side only would leave two touching blocks that
      // check_freelist64 refuses. With blocks at 100 to 150 and 180 to 200 and a record between
      // them, `upper` is unlinked and `lower` becomes 100 bytes long, L 112.
      if (upper_touches && lower_touches && describable(extent_of(lower) + s + extent_of(upper))) {
        const std::uint64_t merged = extent_of(lower) + s + extent_of(upper);
        if (delete_freelist64(db, above_upper) < 0) er_panic("free_filespace64(1)");
        lower->length = logical_for(merged);
        save_freelist64(db, lower);
      } else if (upper_touches && describable(extent_of(upper) + s)) {
        // When both sides touch, this is reached only if all three together have no form, so the
        // contact that remains is allowed.
        move_down(db, above_upper, upper, p, s);
      } else if (lower_touches && describable(extent_of(lower) + s)) {
        grow(db, lower, s);
      } else {
        insert_freelist64(db, upper, p, s);
      }
    }
  }
  check_freelist64(db);
}
