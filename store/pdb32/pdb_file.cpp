// Opening and closing store files, the registry of opened paths, and the
// making of a new store file.
#include "store/pdb32/pdb.h"

#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/u_calls.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb32/pdb_internal.h"
#include "store/tree/favt.h"

#include <cstring>

file_cache_entry* cache_list = nullptr;

namespace {

const char* g_last_damage = nullptr;

// Entries match on the exact path text, so two spellings of one file get two entries. A count of 0
// leaves the entry in the list, and a later open of the same path raises it again.
file_cache_entry* new_file(const char* path) {
  for (file_cache_entry* e = cache_list; e != nullptr; e = e->next) {
    if (std::strcmp(e->path, path) == 0) {
      ++e->count;
      return e;
    }
  }
  auto* e = static_cast<file_cache_entry*>(d_alloc(sizeof(file_cache_entry)));
  e->next = cache_list;
  e->count = 1;
  e->path = copy_str(path);
  cache_list = e;
  return e;
}

void close_file(file_cache_entry* e) {
  if (e->count <= 0) er_panic("close_file(1)");
  --e->count;
}

// A new file becomes a store file: the header at 0 and, when asked, the
// free-list head at 32.
bool make_store_file(pdb* db, bool managed, std::uint32_t owner, const char* charset, std::uint32_t creator1,
                     std::uint32_t creator2) {
  pdb_file_header header{};
  header.header = {PDB_FILE_HEADER, sizeof(pdb_file_header)};
  header.owner = owner;
  std::strcpy(header.version, "0.4");
  if (charset == nullptr) charset = "UTF-8";
  // At most 7 bytes are copied into the zeroed header, so the eighth stays 0 and ends the name; a
  // longer name is cut.
  std::strncpy(header.charset, charset, sizeof header.charset - 1);
  header.creator1 = creator1;
  header.creator2 = creator2;
  change_endian_file_header(&header);
  // An append returns where it started, so anything but 0 means failure or a file that was not
  // empty. These 32 bytes put the next append, the free-list head, at offset 32.
  if (fs_raw_write(db, &header, 0) != 0) return false;
  if (!managed) return true;
  pdb_freelist_record head{{PDB_FREELIST_HEAD, sizeof(pdb_freelist_record)}, 0};
  change_endian_freelist_to_net(&head);
  if (fs_raw_write(db, &head, 0) != kPdbHeadPosition) return false;
  auto* entry = static_cast<freelist_entry*>(d_alloc(sizeof(freelist_entry)));
  *entry = {PDB_FREELIST_HEAD, sizeof(pdb_freelist_record), 0, kPdbHeadPosition, nullptr};
  db->freelist = entry;
  return true;
}

// An existing file: its header must be a file header, and the free-list
// head, when there is one, lies at 32 and points inside the file.
bool find_free_list(pdb* db) {
  unsigned char first[4];
  if (store_pread_s(db->fd, first, 4, 0) != 4 || get_be16(first) != PDB_FILE_HEADER ||
      get_be16(first + 2) != sizeof(pdb_file_header)) {
    set_pdb_damage("no file header");
    return false;
  }
  // Cleared so that a null from the scan can be told apart: with no reason set, the file simply
  // has no free-list head and opens unmanaged; with one set, the scan met damage.
  g_last_damage = nullptr;
  unsigned char* head = get_file_record(nullptr, db, PDB_FREELIST_HEAD);
  if (head == nullptr) return g_last_damage == nullptr;
  const std::uint16_t length = get_be16(head + 2);
  // The link is read only when the record has the 8 bytes that hold it; a shorter one gives 0 here
  // and is refused by the length check below.
  const std::uint32_t next = length >= 8 ? get_be32(head + 4) : 0;
  d_f_ree(head);
  if (length != sizeof(pdb_freelist_record)) {
    set_pdb_damage("free-list head of a wrong length");
    return false;
  }
  // Zero is an empty list and passes. In a file of 100 bytes a link of 36 or of 100 is refused,
  // while 40 to 99 pass here.
  if (next != 0 && (next < kPdbFirstRecord || next >= pdb_file_size(db))) {
    set_pdb_damage("free-list head points outside the file");
    return false;
  }
  db->freelist = load_freelist(db, kPdbHeadPosition);
  return true;
}

}  // namespace

void set_pdb_damage(const char* reason) { g_last_damage = reason; }
const char* pdb_last_damage() { return g_last_damage; }

std::uint64_t pdb_file_size(pdb* db) { return db->size; }

void pdb_reread_size(pdb* db) {
  const std::int64_t size = store_file_size(db->fd);
  if (size < 0) er_panic("pdb_file_size");
  db->size = static_cast<std::uint64_t>(size);
  read_map_cut(&db->map, db->size);
}

pdb* open_pdb(const char* path, int flags, int mode) {
  char* system_path = change_delim_str(path);
  const int fd = u_open(system_path, flags, mode);
  d_f_ree(system_path);
  if (fd < 0) return nullptr;
  auto* db = static_cast<pdb*>(d_alloc(sizeof(pdb)));
  db->fd = fd;
  db->file = new_file(path);
  db->freelist = nullptr;
  db->index = nullptr;
  // d_alloc runs no constructor, so the fields are set by hand; the map must be valid before
  // pdb_reread_size, which cuts it.
  db->map = read_map{};
  pdb_reread_size(db);
  // Records inside the file are written through its mapping from now on.
  store_file_opened(fd, &db->map, db->size);
  return db;
}

// Frees neither the free list nor its index, so free_freelist must have run first when either
// exists. The mapping is dealt with while the descriptor is still open.
void close_pdb(pdb* db) {
  store_file_closing(db->fd, &db->map);
  store_close(db->fd);
  close_file(db->file);
  d_f_ree(db);
}

pdb* open_filespace(const char* path, int flags, int mode, std::uint32_t options, std::uint32_t owner,
                    const char* charset, std::uint32_t creator1, std::uint32_t creator2) {
  pdb* db = open_pdb(path, flags, mode);
  if (db == nullptr) return nullptr;
  g_last_damage = nullptr;
  const bool made = pdb_file_size(db) == 0
                        ? make_store_file(db, (options & kPdbManageFreeSpace) != 0, owner, charset, creator1, creator2)
                        : find_free_list(db);
  if (!made) {
    // find_free_list sets a reason whenever it fails, and that one is kept; this text covers a
    // failed creation that left none.
    if (g_last_damage == nullptr) set_pdb_damage("the header could not be written");
    free_freelist(db);
    close_pdb(db);
    return nullptr;
  }
  return db;
}

void close_filespace(pdb* db) {
  free_freelist(db);
  // Must come before close_pdb, which closes the descriptor and frees db.
  flush_favt_cache(db);
  close_pdb(db);
}
