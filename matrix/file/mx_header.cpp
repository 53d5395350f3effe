// Making a matrix file (header, default data, subheader, empty index) and
// opening one: the header is read and checked whole before the matrix is
// set from it, so a damaged or foreign file is discarded (-123) and leaves
// the matrix as it was, for the opener to make a new file.
#include "matrix/file/mx_check.h"
#include "matrix/file/mx_code.h"
#include "matrix/file/mx_file.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"
#include "runtime/charcode/code_manager.h"
#include "store/control/cache_folder.h"
#include "store/recordlist/recordlist64.h"
#include "store/tree/favt64.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

constexpr unsigned kHeadFixed = 32;
constexpr unsigned kChannelEntry = 12;

// Default data is kept in the base type's form, so saving, loading and freeing the decoded block
// must all go through this same choice.
const mx_type* stored_type_of(const mx_type* t) { return t->base != nullptr ? t->base : t; }

// Header fields in host order, held apart from the matrix until the last check has passed; the
// index in `entries` is the channel number.
struct header_image {
  std::int32_t channels = 0, dimensions = 0, levels = 0;
  std::uint32_t options = 0;
  std::uint64_t spare = 0, subheader = 0;
  std::vector<int> divide, block;
  std::vector<std::uint64_t> extent;
  struct channel {
    int code;
    std::uint32_t flags;
    std::uint64_t default_position;
  };
  std::vector<channel> entries;
};

// Reads and checks a header body; false when it does not hold a whole,
// consistent header.
bool parse_header(header_image* h, const unsigned char* b, std::uint64_t body) {
  if (body < kHeadFixed) return false;
  h->channels = static_cast<std::int32_t>(get_be32(b));
  h->dimensions = static_cast<std::int32_t>(get_be32(b + 4));
  h->options = get_be32(b + 8);
  h->levels = static_cast<std::int32_t>(get_be32(b + 12));
  h->spare = get_be64(b + 16);
  h->subheader = get_be64(b + 24);
  // The counts are bounded before they drive the loops below. The limit of 29 dimensions also
  // keeps a dim code, level included, within the 30 numbers that the index walk in mx_check.cpp
  // has room for.
  if (h->channels < 1 || h->channels > 255 || h->dimensions < 1 || h->dimensions > 29 || h->levels < 0 ||
      h->levels > 63)
    return false;
  std::uint64_t at = kHeadFixed;
  const unsigned d = static_cast<unsigned>(h->dimensions);
  // Each advance of `at` is checked first, so `at` never passes `body` and the unsigned difference
  // cannot wrap.
  if (body - at < 2 * d) return false;
  for (unsigned i = 0; i < d; ++i) h->divide.push_back(b[at + i]);
  for (unsigned i = 0; i < d; ++i) h->block.push_back(b[at + d + i]);
  at += 2 * d;
  for (unsigned i = 0; i < d; ++i) {
    std::int64_t v;
    const int n = get_uncompressed_code64(&v, b + at, body - at);
    // The coding can express zero and negative numbers, but an extent must be positive.
    if (n < 0 || v <= 0) return false;
    h->extent.push_back(static_cast<std::uint64_t>(v));
    at += static_cast<std::uint64_t>(n);
  }
  for (int c = 0; c < h->channels; ++c) {
    if (body - at < kChannelEntry) return false;
    h->entries.push_back({get_be16(b + at), get_be16(b + at + 2), get_be64(b + at + 4)});
    at += kChannelEntry;
  }
  // Zero is refused for divide bits but allowed for block bits, which come from unsigned bytes and
  // need just the upper bound.
  for (unsigned i = 0; i < d; ++i)
    if (h->divide[i] < 1 || h->divide[i] > 62 || h->block[i] > 62) return false;
  return true;
}

}  // namespace

std::uint64_t save_matrix_data_1(matrix* m, std::uint64_t old_position, const void* data, const mx_type* t) {
  const mx_type* st = stored_type_of(t);
  recordlist64* r = new_recordlist64(kMxDefaultRecord, 16);
  st->convert_to_net(st, r, data);
  setup_recordlist64(r);
  std::uint64_t length = r->header.length;
  std::vector<unsigned char> record(r->data, r->data + length);
  free_recordlist64(r);
  // 24 is the 16-byte record header plus the smallest body of 8, so a stored form of one byte
  // grows from 17 to 24.
  if (length < 24) record.resize(24, 0);
  put_be16(record.data(), kMxDefaultRecord);
  std::memset(record.data() + 2, 0, 6);
  // The length is written after the padding, so that it counts the padding too.
  put_be64(record.data() + 8, record.size());
  return mx_place_record(m->file->db, old_position, record.data());
}

int save_matrix_header(matrix* m) {
  if (m->file_name == nullptr && m->file == nullptr) return -1;
  // A file record that is already there is reused with its own path and open flags.
  if (m->file == nullptr) {
    char* path = ln_copy_str(&utf8_cm, m->file_name);
    m->file = new_mx_file(path, O_RDWR | O_CREAT | O_TRUNC);
    d_f_ree(path);
  }
  // Cache paths name directories by file id that may not exist yet.
  mk_path(m->file->path, false);
  if (start_file_access(m) != 0) return -1;
  mx_file* f = m->file;
  const unsigned d = static_cast<unsigned>(m->dimension_count);
  // The subheader position at offset 24 stays zero until that record has been allocated.
  std::vector<unsigned char> body(kHeadFixed);
  put_be32(body.data(), static_cast<std::uint32_t>(m->channel_count));
  put_be32(body.data() + 4, d);
  put_be32(body.data() + 8, m->options);
  put_be32(body.data() + 12, static_cast<std::uint32_t>(m->fixed_levels));
  put_be64(body.data() + 16, m->spare);
  for (unsigned i = 0; i < d; ++i) body.push_back(m->divide_bits[i]);
  for (unsigned i = 0; i < d; ++i) body.push_back(m->block_bits[i]);
  for (unsigned i = 0; i < d; ++i) {
    unsigned char piece[kCompressedCodeMax];
    const int n = get_compressed_code64(piece, static_cast<std::int64_t>(m->pixel_sizes[i]));
    body.insert(body.end(), piece, piece + n);
  }
  // The channel entries start after codes of varying length, so their offset is kept for the loop
  // below. Two dimensions with extents 512 and 100000 give 32 + 4 + 2 + 4 = 42.
  const std::size_t entries = body.size();
  body.resize(entries + kChannelEntry * static_cast<std::size_t>(m->channel_count), 0);
  unsigned char* record = mx_new_record(kMxHeaderRecord, body.size());
  pdb64_logical_header header{};
  header.type = kMxHeaderRecord;
  header.length = 16 + body.size();
  // The space is reserved now, at its final size, but written last, because the header has to name
  // the default-data and subheader positions that are allocated after it. The body must not change
  // length from here on.
  f->header_position = alloc_filespace64(f->db, &header);
  bool ok = f->header_position != 0;
  for (int c = 0; ok && c < m->channel_count; ++c) {
    matrix_channel& ch = m->channels[c];
    unsigned char* entry = body.data() + entries + kChannelEntry * static_cast<std::size_t>(c);
    // A channel without a type keeps its twelve zero bytes.
    if (ch.type == nullptr) continue;
    put_be16(entry, static_cast<std::uint16_t>(ch.type->code));
    put_be16(entry + 2, static_cast<std::uint16_t>(ch.flags));
    if (ch.default_data != nullptr) {
      ch.file_position = save_matrix_data_1(m, 0, ch.default_data, ch.type);
      ok = ch.file_position != 0;
      put_be64(entry + 4, ch.file_position);
    }
  }
  if (ok) {
    header.type = kMxSubheaderRecord;
    header.length = kMxSubheaderLength;
    f->subheader_position = alloc_filespace64(f->db, &header);
    ok = f->subheader_position != 0;
  }
  favt64* root = ok ? favt64_alloc_root(f->db, kMxIndexKind, mx_dim_code_endian) : nullptr;
  if (root != nullptr) {
    // Starting the access set the open flag in this image, and the memset would lose it. It is
    // carried over so that the file counts as open on disk until it is shut properly.
    const std::uint32_t flags = sub_get32(f, kSubFlags);
    std::memset(f->subheader, 0, sizeof f->subheader);
    put_be16(f->subheader, kMxSubheaderRecord);
    put_be64(f->subheader + 8, kMxSubheaderLength);
    sub_put64(f, kSubIndexRoot, root->position);
    // An empty ring has the subheader's own position at both ends and a count of zero, which is
    // what ring_sound expects.
    sub_put64(f, kSubNewest, f->subheader_position);
    sub_put64(f, kSubOldest, f->subheader_position);
    sub_put32(f, kSubFlags, flags);
    put_be64(body.data() + 24, f->subheader_position);
    std::memcpy(record + 16, body.data(), body.size());
    // The subheader goes first, and a failed write skips the header, so no header is written that
    // points to an unwritten subheader.
    ok = write_filespace64f(f->db, f->subheader_position, f->subheader) > 0 &&
         write_filespace64f(f->db, f->header_position, record) > 0;
  } else {
    ok = false;
  }
  d_f_ree(record);
  if (ok) {
    std::fprintf(stderr, "mx_file %llx %p %p\n", static_cast<unsigned long long>(f->header_position),
                 static_cast<void*>(m), static_cast<void*>(f));
  }
  // This ends the access but leaves the store file open for the next operation.
  finish_file_access(m, 0);
  return ok ? 0 : -1;
}

int load_matrix_header(matrix* m, int open_flags) {
  if (m->file_name == nullptr) return -1;
  char* path = ln_copy_str(&utf8_cm, m->file_name);
  m->file = new_mx_file(path, open_flags);
  d_f_ree(path);
  // The subheader position is still zero here, so the access cannot test the on-disk open flag;
  // that is done below, once the header has given the position.
  const int access = start_file_access(m);
  if (access != 0) {
    std::fprintf(stderr, "load_matrix_header-1 %i\n", access);
    if (m->file != nullptr) finish_file_access(m, 1);
    return access;
  }
  mx_file* f = m->file;
  std::uint64_t position = 0;
  unsigned char* record = get_file_record64(&position, f->db, kMxHeaderRecord, 0);
  header_image h;
  const char* fault = nullptr;
  if (record == nullptr) fault = "************ DESTROY-1\n";
  else if (!parse_header(&h, record + 16, get_be64(record + 8) - 16)) fault = "************ DESTROY-1\n";
  if (record != nullptr) d_f_ree(record);
  if (fault == nullptr) {
    f->subheader_position = h.subheader;
    // This replaces the image in which the access has just set the open flag, so the test that
    // follows sees the flag as the file holds it. Found set, it means the file was not shut
    // properly.
    if (load_subheader(m, 1) != 0) fault = "************ DESTROY-2\n";
    else if ((sub_get32(f, kSubFlags) & kMxOpenFlag) != 0) fault = "************ DESTROY-3\n";
  }
  const mx_type* first = nullptr;
  if (fault == nullptr) {
    // The main channel's type must be known; without it no node reads.
    first = h.channels > 1 ? get_matrix_data_type(h.entries[1].code) : nullptr;
    if (h.channels > 1 && first == nullptr) fault = "************ DESTROY-5 load\n";
  }
  // This walk needs the subheader body, behind its 16-byte record header, and the checked
  // dimension count, so it comes last.
  if (fault == nullptr && !mx_file_sound(f->db, f->subheader_position, f->subheader + 16, h.dimensions))
    fault = "************ DESTROY-6\n";
  if (fault != nullptr) {
    std::fprintf(stderr, "%s", fault);
    // The file stays as found: the opener makes a new one in its place.
    f->subheader_position = 0;
    // Freeing closes the store directly, without the flag update and subheader write of a normal
    // close.
    finish_file_access(m, 1);
    return kMxFileDiscarded;
  }
  f->header_position = position;
  matrix_param p{};
  p.word[kParamChannels] = static_cast<std::uintptr_t>(h.channels);
  p.word[kParamDimensions] = static_cast<std::uintptr_t>(h.dimensions);
  p.word[kParamOptions] = h.options;
  p.word[kParamLevels] = static_cast<std::uintptr_t>(h.levels);
  // The 64-bit spare value travels as two 32-bit halves: 0x0000000500000007 becomes 5 and 7.
  p.word[kParamSpareHigh] = h.spare >> 32;
  p.word[kParamSpareLow] = h.spare & 0xFFFFFFFFu;
  set_matrix_param(m, &p);
  for (int i = 0; i < h.dimensions; ++i) {
    set_matrix_dim_divide(m, i, h.divide[static_cast<std::size_t>(i)]);
    set_matrix_block_size(m, i, h.block[static_cast<std::size_t>(i)]);
    set_matrix_pixel_size(m, i, h.extent[static_cast<std::size_t>(i)]);
  }
  for (int c = 0; c < h.channels; ++c) {
    const auto& e = h.entries[static_cast<std::size_t>(c)];
    const mx_type* t = get_matrix_data_type(e.code);
    // An unknown type is fatal for channel 1 alone; another channel with one is skipped and the
    // file is kept.
    if (t == nullptr) continue;
    void* data = nullptr;
    std::uint64_t at = e.default_position;
    if (at != 0) {
      std::uint64_t body = 0;
      unsigned char* def = mx_read_record(f->db, at, kMxDefaultRecord, &body);
      if (def != nullptr) data = mx_block_from_net(stored_type_of(t), def + 16, body);
      if (def != nullptr) d_f_ree(def);
      if (data == nullptr) {
        // The record is freed only when one of the default-data type was read there but did not
        // decode. Otherwise the position may belong to something else, and it is just dropped.
        // Either way the channel gets no default and position 0.
        if (def != nullptr) free_filespace64(f->db, at);
        at = 0;
      }
    }
    matrix_channel_info info{t, e.flags, data, at};
    set_matrix_channel_info(m, c, &info);
    // The decoded block belongs to this function, which releases it through the type that built
    // it.
    if (data != nullptr) stored_type_of(t)->free(stored_type_of(t), data);
  }
  // The flag goes to disk only after all checks. If the program ends without shutting the file,
  // the next open finds it set and discards the file.
  sub_put32(f, kSubFlags, sub_get32(f, kSubFlags) | kMxOpenFlag);
  const int written = save_subheader(m, 1);
  finish_file_access(m, 0);
  return written;
}
