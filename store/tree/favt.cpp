// The trees of the 32-bit store: their traits and the public operations.
#include "store/tree/favt.h"

#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/pdb32/pdb_internal.h"
#include "store/tree/favt_core.h"

using engine = favt_engine<favt32_traits>;

// These are static, so one set of cached records serves the trees of all open 32-bit files, not
// one set per file.
favt* favt32_traits::ring = nullptr;
int favt32_traits::count = 0;
avt_node* favt32_traits::index = nullptr;

favt32_traits::position_type favt32_traits::alloc(pdb* db, std::uint16_t type, std::uint64_t length) {
  // Tested before the narrowing to 16 bits, which would turn a length of 65540 into 4. The 0
  // returned stands for no room.
  if (length > kPdbMaxRecord) return 0;
  const pdb_record_header header{type, static_cast<std::uint16_t>(length)};
  return alloc_filespace(db, &header);
}

void favt32_traits::free_room(pdb* db, position_type position) { free_filespace(db, position); }

std::uint64_t favt32_traits::file_size(pdb* db) { return pdb_file_size(db); }

// Tries the file mapping first and falls back to system reads. On return the caller owns the
// buffer in record. There is no false result: a record that cannot be read ends in er_panic.
bool favt32_traits::read_record(pdb* db, position_type position, unsigned char** record, std::uint64_t* length) {
  unsigned char header[4];
  if (read_map_copy(&db->map, db->fd, position, header, sizeof header)) {
    const std::uint16_t size = get_be16(header + 2);
    // The length includes the 4-byte header, so anything smaller cannot be a record.
    if (size < 4) er_panic("favt_load 2\n");
    auto* bytes = static_cast<unsigned char*>(d_alloc(size));
    if (read_map_copy(&db->map, db->fd, position, bytes, size)) {
      *record = bytes;
      *length = size;
      return true;
    }
    d_f_ree(bytes);
  }
  // Past the mapping (or no mapping to be had): through the system. Most
  // nodes fit in one read of this size; a longer one takes a second.
  constexpr std::uint32_t kFirstRead = 512;
  auto* bytes = static_cast<unsigned char*>(d_alloc(kFirstRead));
  const std::int64_t got = store_pread_s(db->fd, bytes, kFirstRead, position);
  // A short read is normal for a record near the end of the file; only the 4 header bytes are
  // indispensable at this point.
  if (got < 4) er_panic("favt_load 1\n");
  const std::uint16_t size = get_be16(bytes + 2);
  if (size < 4) er_panic("favt_load 2\n");
  // A 700-byte record gets 512 bytes from the first read and the other 188 from position + 512.
  // For a shorter record the buffer also holds bytes of what follows it, so only length tells
  // where the record ends.
  if (size > got) {
    bytes = static_cast<unsigned char*>(d_re_alloc(bytes, size));
    if (bytes == nullptr || store_pread_s(db->fd, bytes + got, size - static_cast<std::uint64_t>(got),
                                          position + static_cast<std::uint64_t>(got)) != size - got) {
      er_panic("favt_load 2\n");
    }
  }
  *record = bytes;
  *length = size;
  return true;
}

std::uint16_t favt32_traits::record_type(const unsigned char* record) { return get_be16(record); }
std::uint32_t favt32_traits::get32(const unsigned char* field) { return get_be32(field); }
favt32_traits::position_type favt32_traits::get_position(const unsigned char* field) { return get_be32(field); }

// Type 257 is a root, of fixed size without a key; nodes are the fixed part plus their key.
std::uint64_t favt32_traits::file_length(const favt* record) {
  return record->type == 257 ? kRootLength : kNodeFixed + std::uint64_t{record->key_length};
}

// With with_key false the key bytes of out are left as they are, so a caller may pass a buffer
// that holds only the fixed part.
void favt32_traits::encode(const favt* record, unsigned char* out, bool with_key) {
  if (record->type == 257) {
    put_be16(out, 257);
    put_be16(out + 2, 12);
    put_be32(out + kRootKind, record->kind);
    put_be32(out + kRootTop, record->top.position);
    return;
  }
  const std::uint32_t length = kNodeFixed + record->key_length;
  put_be16(out, 258);
  put_be16(out + 2, static_cast<std::uint16_t>(length));
  put_be32(out + kNodeSmall, record->small.position);
  put_be32(out + kNodeLarge, record->large.position);
  put_be32(out + kNodeLevel, static_cast<std::uint32_t>(record->level));
  if (with_key) copy_key(out + kNodeFixed, record->key, record->key_length, record->convert);
}

// Only the copy in out is converted to file order; the key in memory keeps the form the compare
// functions work on.
void favt32_traits::copy_key(unsigned char* out, const unsigned char* key, length_type length, key_convert convert) {
  // The string conversion of the store converts as it copies: converting
  // a fresh copy in place reads back bytes just stored, and each of those
  // reads waits until its store is done.
  if (convert == &favt_string_endian) {
    favt_string_endian_copy(out, key, static_cast<int>(length));
    return;
  }
  std::memcpy(out, key, length);
  // Conversion happens in place on the copy, and a tree without a conversion stores its key bytes
  // unchanged.
  if (convert != nullptr) convert(out, static_cast<int>(length));
}

void favt32_traits::write_bytes(pdb* db, position_type position, const unsigned char* bytes, std::uint64_t count) {
  fa_write(db->fd, bytes, static_cast<int>(count), position);
}

void init_favt() { engine::init(); }

favt* favt_alloc_root(pdb* db, std::uint32_t kind, favt_key_convert convert) {
  return engine::alloc_root(db, kind, convert);
}

// The conversion belongs to the kind of tree, so the same one must be given each time a root is
// fetched, or its keys are misread.
favt* get_root(int* error, pdb* db, std::uint32_t position, favt_key_convert convert) {
  return engine::get_root(error, db, position, convert);
}

favt* root_node(int* error, favt* root) { return engine::root_node(error, root); }
favt* small_node(int* error, favt* root, favt* node) { return engine::child(error, root, node, false); }
favt* large_node(int* error, favt* root, favt* node) { return engine::child(error, root, node, true); }

favt* favt_alloc_node(favt* root, const void* key, int key_length) {
  // A negative length would become a huge unsigned one, -1 turning into 4294967295.
  if (key_length < 0) return nullptr;
  return engine::alloc_node(root, key, static_cast<std::uint32_t>(key_length));
}

// Callers compare the result with node: getting the same pointer back is what tells them it was
// inserted.
favt* favt_insert(int* error, favt* root, favt_ptr* pointer, favt* node, favt_compare compare) {
  return engine::insert(error, root, pointer, node, compare);
}

favt* favt_search(int* error, favt* root, favt* start, const void* key, favt_compare compare) {
  return engine::search(error, root, start, key, compare);
}

// The node is taken out of the tree but handed back, not freed; the caller releases it with
// favt_free_node.
favt* favt_delete(int* error, favt* root, favt_ptr* pointer, const void* key, favt_compare compare) {
  return engine::remove(error, root, pointer, key, compare);
}

void favt_free_node(favt* node) { engine::free_node(node); }

// The engine's visitor takes only a node, so the lambda carries the user pointer along and passes
// the visitor's result through.
int favt_trace_from_small(int* error, favt* root, favt* start, int (*visit)(favt* node, void* user), void* user) {
  return engine::trace_from_small(error, root, start, [&](favt* node) { return visit(node, user); });
}

void favt_lock(favt* record) { engine::lock(record); }
void favt_unlock(favt* record) { engine::unlock(record); }
void flush_favt_cache(pdb* db) { engine::flush(db); }
int favt_cache_count() { return engine::count(); }
