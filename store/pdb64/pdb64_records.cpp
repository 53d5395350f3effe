// Raw record reads, writes, appends and scans of the 64-bit store.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/common/zero_filled.h"
#include "store/pdb64/pdb64.h"
#include "store/pdb64/pdb64_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kPiece = 65536;
// Records are handed out whole in memory; the allocator's sizes are 32-bit.
constexpr std::uint64_t kLargestInMemory = 0x7fff0000;

struct physical_header {
  std::uint16_t type;
  std::uint64_t physical;
  unsigned size;
};

// 0 with the header read, 1 at the end of the file, -1 when the bytes there
// are no whole header.
int read_physical_header(pdb64* db, std::uint64_t at, std::uint64_t file_size, physical_header* out) {
  if (at >= file_size) return 1;
  unsigned char bytes[12];
  const std::uint64_t want = std::min<std::uint64_t>(sizeof bytes, file_size - at);
  const std::int64_t got = store_pread(db->fd, bytes, want, at);
  if (got < 0) er_panic("get_file_record64(2)");
  if (!pdb64_decode_header(bytes, static_cast<std::uint64_t>(got), &out->type, &out->physical, &out->size)) return -1;
  return 0;
}

// Reads a record whose header lies at `at` into a new logical record of at
// most `limit` logical bytes (0: all); null when it cannot be read whole.
unsigned char* read_logical(pdb64* db, std::uint64_t at, const physical_header& h, std::uint64_t limit,
                            const char* file, int line) {
  const std::uint64_t logical = h.physical - h.size + 16;
  std::uint64_t count = limit != 0 ? std::min(limit, logical) : logical;
  if (count > kLargestInMemory) return nullptr;
  count = std::max<std::uint64_t>(count, 16);
  auto* record = static_cast<unsigned char*>(xx_d_alloc(static_cast<std::int32_t>(count), file, line));
  std::memset(record, 0, 16);
  put_be16(record, h.type);
  put_be64(record + 8, logical);
  std::uint64_t done = 16;
  while (done < count) {
    const std::uint64_t piece = std::min(kPiece, count - done);
    if (store_pread(db->fd, record + done, piece, at + h.size + (done - 16)) != static_cast<std::int64_t>(piece)) {
      d_f_ree(record);
      return nullptr;
    }
    done += piece;
  }
  return record;
}

}  // namespace

pdb64_logical_header* change_endian_header64(pdb64_logical_header* header) {
  swap_field(&header->type);
  swap_field(&header->length);
  return header;
}

std::int64_t fa_write64(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t piece = std::min(kPiece, count - done);
    if (store_write(fd, data + done, piece, offset + done) != static_cast<std::int64_t>(piece)) return -1;
    done += piece;
  }
  return static_cast<std::int64_t>(count);
}

std::int64_t fa_write64_header(int fd, const void* record, std::uint64_t count, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  const std::uint64_t logical = get_be64(bytes + 8);
  if (count < 16) return -1;
  const std::uint64_t body = count - 16;
  // Small records go out in one write: header and body together.
  unsigned char joined[4096];
  const unsigned size = pdb64_encode_header(joined, get_be16(bytes), logical);
  if (size + body <= sizeof joined) {
    std::memcpy(joined + size, bytes + 16, body);
    return fa_write64(fd, joined, size + body, offset);
  }
  if (fa_write64(fd, joined, size, offset) < 0 || fa_write64(fd, bytes + 16, body, offset + size) < 0) return -1;
  return static_cast<std::int64_t>(size + body);
}

std::int64_t write_filespace64f(pdb64* db, std::uint64_t position, const void* record) {
  if (position < kPdb64HeadPosition) return -1;
  const std::uint64_t logical = get_be64(static_cast<const unsigned char*>(record) + 8);
  if (logical < 16) return -1;
  const std::int64_t written = fa_write64_header(db->fd, record, logical, position);
  if (written < 0) {
    pdb64_reread_size(db);
  } else if (position + static_cast<std::uint64_t>(written) > db->size) {
    db->size = position + static_cast<std::uint64_t>(written);
  }
  return written;
}

std::int64_t fs_raw_write64(pdb64* db, const void* record, int mode) {
  const std::uint64_t end = pdb64_file_size(db);
  const auto* bytes = static_cast<const unsigned char*>(record);
  const std::uint64_t logical = get_be64(bytes + 8);
  if (logical < 16) return -1;
  // A failed write may have grown the file part way: its length is asked
  // again, so that the next append starts behind whatever is there.
  switch (mode & 3) {
    case 0:
    case 1: {
      const std::int64_t written = fa_write64_header(db->fd, record, (mode & 3) == 0 ? logical : 16, end);
      if (written < 0) {
        pdb64_reread_size(db);
        return -1;
      }
      db->size = end + static_cast<std::uint64_t>(written);
      break;
    }
    default: {
      // The room behind the header has no defined content. Up to one
      // piece it goes out as zero filler (the bytes an extension would
      // show); a longer record's room is made by extending the file.
      const std::uint64_t physical = pdb64_physical_length(logical);
      if (physical <= kPiece) {
        zero_filled_record joined(physical);
        pdb64_encode_header(joined.data(), get_be16(bytes), logical);
        if (fa_write64(db->fd, joined.data(), physical, end) < 0) {
          store_resize(db->fd, end);
          pdb64_reread_size(db);
          return -1;
        }
        db->size = end + physical;
        break;
      }
      if (store_resize(db->fd, end + physical) != 0) {
        pdb64_reread_size(db);
        return -1;
      }
      db->size = end + physical;
      if (fa_write64_header(db->fd, record, 16, end) < 0) {
        store_resize(db->fd, end);
        pdb64_reread_size(db);
        return -1;
      }
      break;
    }
  }
  return static_cast<std::int64_t>(end);
}

unsigned char* get_file_record64(std::uint64_t* position, pdb64* db, int type, std::uint64_t limit) {
  const std::uint64_t size = pdb64_file_size(db);
  std::uint64_t at = position != nullptr ? *position : 0;
  bool skip = position != nullptr && type > 0;
  for (;;) {
    physical_header h{};
    const int state = read_physical_header(db, at, size, &h);
    if (state > 0) return nullptr;
    if (state < 0) {
      set_pdb64_damage("a record header is cut short or shorter than itself");
      return nullptr;
    }
    if (h.physical > size - at) {
      set_pdb64_damage("a record runs past the end of the file");
      return nullptr;
    }
    if (!skip && (type <= 0 || h.type == type)) {
      unsigned char* record = read_logical(db, at, h, limit, __FILE__, __LINE__);
      if (record == nullptr) er_panic("get_file_record(3)");
      if (position != nullptr) *position = at;
      return record;
    }
    skip = false;
    at += h.physical;
  }
}

unsigned char* xx_read_filespace64f_header(pdb64* db, std::uint64_t position, const char* file, int line) {
  physical_header h{};
  const std::uint64_t size = pdb64_file_size(db);
  if (read_physical_header(db, position, size, &h) != 0 || h.physical > size - position) return nullptr;
  return read_logical(db, position, h, 16, file, line);
}

unsigned char* xx_read_filespace64f(pdb64* db, std::uint64_t position, const char* file, int line) {
  physical_header h{};
  const std::uint64_t size = pdb64_file_size(db);
  if (read_physical_header(db, position, size, &h) != 0 || h.physical > size - position) return nullptr;
  return read_logical(db, position, h, 0, file, line);
}
