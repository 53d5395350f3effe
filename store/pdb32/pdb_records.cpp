// Raw record reads, writes, appends and scans of the 32-bit store, and the
// conversions of its own records.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/common/zero_filled.h"
#include "store/pdb32/pdb.h"
#include "store/pdb32/pdb_internal.h"

#include <cstring>

namespace {

// Files of this store are addressed by 32-bit positions.
constexpr std::uint64_t kPdbFileLimit = std::uint64_t{1} << 32;

}  // namespace

// Allocates the fixed part and `length` record bytes as one block. Only the position is set here;
// the caller must fill in the record header before write_filespace, which takes the length from
// those bytes.
record_buffer* new_record_buffer(std::uint32_t position, std::uint32_t length) {
  auto* buffer = static_cast<record_buffer*>(d_alloc(static_cast<std::int32_t>(sizeof(record_buffer) + length)));
  buffer->position = position;
  return buffer;
}

// Swaps in place and returns the same pointer. Swapping twice restores the fields, so one function
// serves both directions.
pdb_record_header* change_endian_header(pdb_record_header* header) {
  swap_field(&header->type);
  swap_field(&header->length);
  return header;
}

pdb_file_header* change_endian_file_header(pdb_file_header* header) {
  change_endian_header(&header->header);
  swap_field(&header->owner);
  swap_field(&header->creator1);
  swap_field(&header->creator2);
  return header;
}

pdb_freelist_record* change_endian_freelist_to_net(pdb_freelist_record* record) {
  change_endian_header(&record->header);
  swap_field(&record->next);
  return record;
}

pdb_freelist_record* change_endian_freelist_to_host(pdb_freelist_record* record) {
  return change_endian_freelist_to_net(record);
}

// Callers get the full count or -1, never a partial count. The sign is tested first because the
// cast would turn a negative count into a huge one.
int fa_write(int fd, const void* bytes, int count, std::uint64_t offset) {
  if (count < 0) return -1;
  return store_write_s(fd, bytes, static_cast<std::uint64_t>(count), offset) == count ? count : -1;
}

// Takes the length from bytes 2 and 3 of the record, so the header must already be in file order.
// The old end of the file becomes the record's position.
std::int64_t fs_raw_write(pdb* db, const void* record, int mode) {
  const std::uint64_t end = pdb_file_size(db);
  const std::uint16_t length = get_be16(static_cast<const unsigned char*>(record) + 2);
  // The sum is made in 64 bits and cannot wrap: a record may end exactly at 4 GiB, and one byte
  // more is refused before anything is written.
  if (length < sizeof(pdb_record_header) || end + length > kPdbFileLimit) return -1;
  // A failed write may have grown the file part way: its length is asked
  // again, so that the next append starts behind whatever is there.
  switch (mode & 3) {
    case 0:
      if (fa_write(db->fd, record, length, end) < 0) {
        pdb_reread_size(db);
        return -1;
      }
      db->size = end + length;
      break;
    case 1:
      // The size grows by the header alone, whatever the length field says. Until the file also
      // holds the remaining bytes, get_file_record reports this record as running past the end.
      if (fa_write(db->fd, record, sizeof(pdb_record_header), end) < 0) {
        pdb_reread_size(db);
        return -1;
      }
      db->size = end + sizeof(pdb_record_header);
      break;
    default: {
      // The room behind the header has no defined content: it goes out as
      // zero filler (the bytes a cut file grown again would show).
      zero_filled_record joined(length);
      std::memcpy(joined.data(), record, sizeof(pdb_record_header));
      if (fa_write(db->fd, joined.data(), length, end) < 0) {
        // Cuts back to the old end whatever part of the record went out. Rereading the size
        // afterwards keeps the handle right whether or not the cut worked.
        store_resize(db->fd, end);
        pdb_reread_size(db);
        return -1;
      }
      db->size = end + length;
      break;
    }
  }
  return static_cast<std::int64_t>(end);
}

// Reads the header first, since only it tells how much to allocate, then the rest behind it. Null
// means a failed or short read, or a length below 4.
record_buffer* xx_read_filespace(pdb* db, std::uint32_t position, const char* file, int line) {
  unsigned char header[4];
  if (store_pread_s(db->fd, header, 4, position) != 4) return nullptr;
  const std::uint16_t length = get_be16(header + 2);
  if (length < sizeof header) return nullptr;
  auto* buffer = static_cast<record_buffer*>(xx_d_alloc(static_cast<std::int32_t>(sizeof(record_buffer) + length), file, line));
  buffer->position = position;
  std::memcpy(buffer->bytes(), header, sizeof header);
  const std::uint64_t rest = length - sizeof header;
  // The offset is added in 64 bits, so a position close to 4 GiB does not wrap round to the start
  // of the file.
  if (store_pread_s(db->fd, buffer->bytes() + sizeof header, rest, position + std::uint64_t{4}) !=
      static_cast<std::int64_t>(rest)) {
    d_f_ree(buffer);
    return nullptr;
  }
  return buffer;
}

int write_filespace(pdb* db, record_buffer* buffer) {
  const std::uint16_t length = get_be16(buffer->bytes() + 2);
  if (buffer->position < sizeof(pdb_file_header) || length < sizeof(pdb_record_header)) return -1;
  const int written = fa_write(db->fd, buffer->bytes(), length, buffer->position);
  if (written < 0) {
    pdb_reread_size(db);
  } else if (buffer->position + std::uint64_t{length} > db->size) {
    // Without this, the next append would start inside the record just written.
    db->size = buffer->position + std::uint64_t{length};
  }
  return written;
}

// Walks from record to record by their length fields. A given position is stepped over and then
// replaced by the match, so repeated calls with one variable go through the records of a type; a
// null position starts with the record at 0 itself.
unsigned char* get_file_record(std::uint32_t* position, pdb* db, int type) {
  const std::uint64_t size = pdb_file_size(db);
  std::uint64_t at = 0;
  bool skip = position != nullptr;
  if (skip) at = *position;
  for (;;) {
    if (at >= size) return nullptr;
    unsigned char header[4];
    const std::int64_t got = store_pread_s(db->fd, header, 4, at);
    if (got < 0) er_panic("get_file_record(2)");
    if (got < 4) {
      set_pdb_damage("a record header runs past the end of the file");
      return nullptr;
    }
    const std::uint16_t length = get_be16(header + 2);
    // The lower bound also keeps the walk moving: a length of 0 would leave `at` where it is for
    // ever.
    if (length < sizeof header || at + length > size) {
      set_pdb_damage(length < sizeof header ? "a record shorter than its header" : "a record runs past the end of the file");
      return nullptr;
    }
    if (!skip && get_be16(header) == type) {
      auto* record = static_cast<unsigned char*>(d_alloc(length));
      if (store_pread_s(db->fd, record, length, at) != length) er_panic("get_file_record(3)");
      if (position != nullptr) *position = static_cast<std::uint32_t>(at);
      return record;
    }
    skip = false;
    at += length;
  }
}
