// The trees of the 64-bit store: their traits and the public operations.
#include "store/tree/favt64.h"

#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/pdb64/pdb64_internal.h"
#include "store/tree/favt_core.h"

#include <algorithm>

using engine = favt_engine<favt64_traits>;

// Binds the shared AVL engine to the 64-bit store. The engine works on logical records, so
// read_record swaps a record's 4-, 8- or 12-byte physical header for a 16-byte logical one, and
// encode does the reverse before write_bytes. The public functions forward to the engine. Ring,
// count and index are its process-wide state, touched without a lock.
favt64* favt64_traits::ring = nullptr;
int favt64_traits::count = 0;
avt_node* favt64_traits::index = nullptr;

favt64_traits::position_type favt64_traits::alloc(pdb64* db, std::uint16_t type, std::uint64_t length) {
  pdb64_logical_header header{};
  header.type = type;
  // The logical length, 28 for a root; a returned position of 0 makes the engine report that no
  // room is left.
  header.length = length;
  return alloc_filespace64(db, &header);
}

void favt64_traits::free_room(pdb64* db, position_type position) { free_filespace64(db, position); }

std::uint64_t favt64_traits::file_size(pdb64* db) { return pdb64_file_size(db); }

// Failures panic, so a return means a complete record, which the caller releases with d_f_ree.
bool favt64_traits::read_record(pdb64* db, position_type position, unsigned char** record, std::uint64_t* length) {
  // The record in its logical form: most nodes come in one read of this
  // size, a longer one takes a second.
  constexpr std::uint64_t kFirstRead = 512;
  unsigned char first[kFirstRead];
  std::int64_t got = 0;
  // Through the mapping when the whole first piece lies inside it, else
  // through the system.
  if (read_map_copy(&db->map, db->fd, position, first, kFirstRead)) {
    got = static_cast<std::int64_t>(kFirstRead);
  } else {
    // May come back short near the end of the file, which is fine as long as the record itself
    // fits.
    got = store_pread(db->fd, first, kFirstRead, position);
  }
  std::uint16_t type = 0;
  std::uint64_t physical = 0;
  unsigned header = 0;
  // Also catches a negative result before the casts to unsigned below.
  if (got < 4) er_panic("favt_load 1\n");
  if (!pdb64_decode_header(first, static_cast<std::uint64_t>(got), &type, &physical, &header) ||
      physical > 0x7fff0000) {
    er_panic("favt_load 2\n");
  }
  // A root of 16 physical bytes with a 4-byte header gives 16 - 4 + 16 = 28. The limit above keeps
  // this within the int32 passed to d_calloc.
  const std::uint64_t logical = physical - header + 16;
  auto* bytes = static_cast<unsigned char*>(d_calloc(1, static_cast<std::int32_t>(logical)));
  put_be16(bytes, type);
  put_be64(bytes + 8, logical);
  const std::uint64_t body = physical - header;
  // With a 4-byte header and a 600-byte key the body is 620 bytes: 508 come from the first read,
  // 112 from the second.
  const std::uint64_t in_first = std::min<std::uint64_t>(body, static_cast<std::uint64_t>(got) - header);
  std::memcpy(bytes + 16, first + header, in_first);
  if (in_first < body &&
      !read_map_copy(&db->map, db->fd, position + header + in_first, bytes + 16 + in_first, body - in_first) &&
      store_pread(db->fd, bytes + 16 + in_first, body - in_first, position + header + in_first) !=
          static_cast<std::int64_t>(body - in_first)) {
    er_panic("favt_load 2\n");
  }
  *record = bytes;
  *length = logical;
  return true;
}

std::uint16_t favt64_traits::record_type(const unsigned char* record) { return get_be16(record); }
std::uint32_t favt64_traits::get32(const unsigned char* field) { return get_be32(field); }
favt64_traits::position_type favt64_traits::get_position(const unsigned char* field) { return get_be64(field); }

// Must equal what encode produces: the engine sizes its buffer by it and joins records whose
// positions lie exactly this far apart.
std::uint64_t favt64_traits::file_length(const favt64* record) {
  return pdb64_physical_length(record->type == 257 ? kRootLength : kNodeFixed + record->key_length);
}

void favt64_traits::encode(const favt64* record, unsigned char* out, bool with_key) {
  // The physical header its logical length takes, then the body: the
  // logical record's bytes behind its 16-byte logical header.
  constexpr unsigned kLogical = 16;
  if (record->type == 257) {
    unsigned char* body = out + pdb64_encode_header(out, 257, kRootLength);
    put_be32(body + (kRootKind - kLogical), record->kind);
    put_be64(body + (kRootTop - kLogical), record->top.position);
    return;
  }
  const std::uint64_t length = kNodeFixed + record->key_length;
  // Built from the full length even without the key, so a partial write leaves the length on file
  // intact.
  unsigned char* body = out + pdb64_encode_header(out, 258, length);
  put_be64(body + (kNodeSmall - kLogical), record->small.position);
  put_be64(body + (kNodeLarge - kLogical), record->large.position);
  put_be32(body + (kNodeLevel - kLogical), static_cast<std::uint32_t>(record->level));
  if (with_key) copy_key(body + (kNodeFixed - kLogical), record->key, record->key_length, record->convert);
}

// Serves loading and writing alike; converting only the copy keeps the cached key in host order.
void favt64_traits::copy_key(unsigned char* out, const unsigned char* key, length_type length, key_convert convert) {
  std::memcpy(out, key, length);
  if (convert != nullptr) convert(out, length);
}

void favt64_traits::write_bytes(pdb64* db, position_type position, const unsigned char* bytes, std::uint64_t count) {
  fa_write64(db->fd, bytes, count, position);
}

// Drops cached records without writing them, so changes not yet flushed are lost.
void init_favt64() { engine::init(); }

favt64* favt64_alloc_root(pdb64* db, std::uint32_t kind, favt64_key_convert convert) {
  return engine::alloc_root(db, kind, convert);
}

// A root already cached keeps its earlier conversion and leaves *error untouched.
favt64* get_root64(int* error, pdb64* db, std::uint64_t position, favt64_key_convert convert) {
  return engine::get_root(error, db, position, convert);
}

favt64* root_node64(int* error, favt64* root) { return engine::root_node(error, root); }
favt64* small_node64(int* error, favt64* root, favt64* node) { return engine::child(error, root, node, false); }
favt64* large_node64(int* error, favt64* root, favt64* node) { return engine::child(error, root, node, true); }

// The node enters the cache unlocked, so link it before other operations can evict it.
favt64* favt64_alloc_node(favt64* root, const void* key, std::uint64_t key_length) {
  return engine::alloc_node(root, key, key_length);
}

// When the result is not the given node, an equal key existed and the caller still owns the
// unlinked one.
favt64* favt64_insert(int* error, favt64* root, favt64_ptr* pointer, favt64* node, favt64_compare compare,
                      void* user) {
  return engine::insert(error, root, pointer, node,
                        [=](const void* a, const void* b) { return compare(a, b, user); });
}

favt64* favt64_search(int* error, favt64* root, favt64* start, const void* key, favt64_compare compare, void* user) {
  return engine::search(error, root, start, key, [=](const void* a, const void* b) { return compare(a, b, user); });
}

// A node with two children is replaced from its taller side; on equal levels, by the largest key
// of the smaller side.
favt64* favt64_delete(int* error, favt64* root, favt64_ptr* pointer, const void* key, favt64_compare compare,
                      void* user) {
  return engine::remove(error, root, pointer, key, [=](const void* a, const void* b) { return compare(a, b, user); });
}

// Panics on a node that is still linked; null is ignored.
void favt64_free_node(favt64* node) { engine::free_node(node); }
// One flag, not a count: a single unlock ends it, and so does a search passing through the record.
void favt64_lock(favt64* record) { engine::lock(record); }
void favt64_unlock(favt64* record) { engine::unlock(record); }
// Drops locked records too, so every pointer into this file's trees is stale afterwards.
void flush_favt64_cache(pdb64* db) { engine::flush(db); }
int favt64_cache_count() { return engine::count(); }
