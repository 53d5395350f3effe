// Opening and closing 64-bit store files, and the making of a new one.
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/u_calls.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb64/pdb64.h"
#include "store/pdb64/pdb64_internal.h"
#include "store/tree/favt64.h"

#include <cstring>

namespace {

// Opens a 64-bit store file as a handle holding its descriptor, length, read mapping and free
// list. open_filespace64 lays out an empty file through make_store_file and checks a filled one
// through find_free_list; if either fails, the open is undone and null returned. The reason stays
// in this one variable, shared by all handles, so it must be read before the next open.
const char* g_last_damage = nullptr;

// Both records are appended, so their order fixes their places: the file header must land at 0,
// the free-list head at kPdb64HeadPosition. The file header's 44 logical bytes take 32 in the
// file, a 4-byte header replacing the 16-byte one (44 - 16 + 4).
bool make_store_file(pdb64* db, bool managed, std::uint32_t owner, const char* charset) {
  unsigned char header[44] = {};
  put_be16(header, 1);
  put_be64(header + 8, sizeof header);
  put_be32(header + 16, owner);
  std::strcpy(reinterpret_cast<char*>(header + 20), "64-0.5");
  if (charset == nullptr) charset = "UTF-8";
  // At most 7 bytes go into a zeroed buffer, so a longer name is cut but still ends in zero.
  std::strncpy(reinterpret_cast<char*>(header + 28), charset, 7);
  if (fs_raw_write64(db, header, 0) != 0) return false;
  if (!managed) return true;
  unsigned char head[24] = {};
  put_be16(head, 259);
  put_be64(head + 8, sizeof head);
  if (fs_raw_write64(db, head, 0) != static_cast<std::int64_t>(kPdb64HeadPosition)) return false;
  auto* entry = static_cast<freelist_entry64*>(d_alloc(sizeof(freelist_entry64)));
  *entry = {259, sizeof head, 0, kPdb64HeadPosition, nullptr};
  db->freelist = entry;
  return true;
}

bool find_free_list(pdb64* db, bool managed) {
  unsigned char first[4];
  if (store_pread(db->fd, first, 4, 0) != 4 || get_be16(first) != 1 || get_be16(first + 2) != 32) {
    set_pdb64_damage("no file header");
    return false;
  }
  // Cleared so that a null head can be told apart below: a reason set means the scan met damage,
  // none that it reached the end.
  g_last_damage = nullptr;
  std::uint64_t position = 0;
  unsigned char* head = nullptr;
  {
    std::uint64_t at = 0;
    // Given a position, the scan skips the record there, here the file header at 0.
    head = get_file_record64(&at, db, 259, 24);
    position = at;
  }
  if (head == nullptr) {
    if (g_last_damage != nullptr) return false;
    if (managed) set_pdb64_damage("no free-list head");
    return !managed;
  }
  const std::uint64_t logical = get_be64(head + 8);
  const std::uint64_t next = get_be64(head + 16);
  d_f_ree(head);
  if (position != kPdb64HeadPosition || logical != 24) {
    set_pdb64_damage("free-list head out of place");
    return false;
  }
  if (next != 0 && (next < kPdb64FirstRecord || next >= pdb64_file_size(db))) {
    set_pdb64_damage("free-list head points outside the file");
    return false;
  }
  db->freelist = load_freelist64(db, kPdb64HeadPosition);
  return true;
}

}  // namespace

// Keeps the pointer, not a copy, so the text must outlive the call, as string literals do.
void set_pdb64_damage(const char* reason) { g_last_damage = reason; }
const char* pdb64_last_damage() { return g_last_damage; }

std::uint64_t pdb64_file_size(pdb64* db) { return db->size; }

void pdb64_reread_size(pdb64* db) {
  const std::int64_t size = store_file_size(db->fd);
  if (size < 0) er_panic("pdb64_file_size");
  db->size = static_cast<std::uint64_t>(size);
  read_map_cut(&db->map, db->size);
}

pdb64* open_pdb64(const char* path, int flags, int mode) {
  char* system_path = change_delim_str(path);
  const int fd = u_open64(system_path, flags, mode);
  d_f_ree(system_path);
  if (fd < 0) return nullptr;
  auto* db = static_cast<pdb64*>(d_alloc(sizeof(pdb64)));
  db->fd = fd;
  db->freelist = nullptr;
  db->map = read_map{};
  pdb64_reread_size(db);
  // Records inside the file are written through its mapping from now on.
  store_file_opened(fd, &db->map, db->size);
  return db;
}

void close_pdb64(pdb64* db) {
  store_file_closing(db->fd, &db->map);
  store_close(db->fd);
  d_f_ree(db);
}

pdb64* open_filespace64(const char* path, int flags, int mode, std::uint32_t options, std::uint32_t owner,
                        const char* charset) {
  pdb64* db = open_pdb64(path, flags, mode);
  if (db == nullptr) return nullptr;
  g_last_damage = nullptr;
  const bool managed = (options & kPdb64ManageFreeSpace) != 0;
  const bool made = pdb64_file_size(db) == 0 ? make_store_file(db, managed, owner, charset) : find_free_list(db, managed);
  if (!made) {
    if (g_last_damage == nullptr) set_pdb64_damage("the header could not be written");
    free_freelist64(db);
    close_pdb64(db);
    return nullptr;
  }
  return db;
}

// close_pdb64 frees the handle, so the steps that still use it come first.
void close_filespace64(pdb64* db) {
  free_freelist64(db);
  flush_favt64_cache(db);
  close_pdb64(db);
}

// A null handle passes; an open one without a free list stops the program.
void check_pdb64(pdb64* db) {
  if (db != nullptr && db->freelist == nullptr) er_panic("check_pdb64");
}
