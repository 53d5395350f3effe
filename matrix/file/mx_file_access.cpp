// The file record of a matrix, the recursive per-task access that every
// file operation takes, the on-disk open flag and the closes.
//
// Lock order: matrix_lock before mx_file_lock. Code holding mx_file_lock
// never takes matrix_lock, so the collector (which takes matrix_lock) runs
// only after mx_file_lock is released.
#include "matrix/file/mx_file.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "store/common/byte_order.h"
#include "store/tree/favt64.h"

#include <cstdio>
#include <fcntl.h>
#include <cstring>

SEM* mx_file_lock = nullptr;
int mx_open_files_cnt = 0;
int call_mx_file_gc = 0;
int mx_cache_count_max = 10000;
int mx_call_lock_requests = 0;

void init_mx_file() {
  if (mx_file_lock != nullptr) return;
  i_new_lock(&mx_file_lock, kLockNumberMxFile);
  new_tick(mx_file_gc_tick, kMxGcTickSeconds, 0);
}

mx_file* new_mx_file(const std::string& path, int open_flags) {
  auto* f = new mx_file{};
  f->path = path;
  f->open_flags = open_flags;
  return f;
}

void free_mx_file(mx_file* f) { delete f; }

// ---- The subheader image ----

std::uint64_t sub_get64(const mx_file* f, unsigned offset) { return get_be64(f->subheader + 16 + offset); }
void sub_put64(mx_file* f, unsigned offset, std::uint64_t value) { put_be64(f->subheader + 16 + offset, value); }
std::uint32_t sub_get32(const mx_file* f, unsigned offset) { return get_be32(f->subheader + 16 + offset); }
void sub_put32(mx_file* f, unsigned offset, std::uint32_t value) { put_be32(f->subheader + 16 + offset, value); }

namespace {

// Reads the subheader of an open file into the record; false when it is
// not a whole 1537 record.
bool read_subheader(mx_file* f) {
  std::uint64_t body = 0;
  unsigned char* record = mx_read_record(f->db, f->subheader_position, kMxSubheaderRecord, &body);
  if (record == nullptr) return false;
  const bool whole = body == kMxSubheaderBody;
  if (whole) std::memcpy(f->subheader, record, kMxSubheaderLength);
  d_f_ree(record);
  return whole;
}

bool write_subheader(mx_file* f) {
  return write_filespace64f(f->db, f->subheader_position, f->subheader) > 0;
}

void release_call_lock(mx_file* f) {
  if (f->call_lock.lock != nullptr) call_unlock(f->call_lock);
  f->call_lock = call_lock_handle{};
}

void call_lock_event(std::int32_t, void* data) { mx_file_lock_event(nullptr, static_cast<matrix*>(data)); }

// Clears the open flag and closes the store file; the index is written
// back first, so that a file whose flag is clear always has its index.
void shut_store_file(mx_file* f) {
  flush_favt64_cache(f->db);
  if (f->subheader_position != 0) {
    sub_put32(f, kSubFlags, sub_get32(f, kSubFlags) & ~kMxOpenFlag);
    write_subheader(f);
  }
  close_filespace64(f->db);
  f->db = nullptr;
  --mx_open_files_cnt;
  release_call_lock(f);
}

}  // namespace

int save_subheader(matrix* m, int held) {
  if (held == 0 && start_file_access(m) != 0) return -1;
  mx_file* f = m->file;
  const int result = f->subheader_position != 0 && write_subheader(f) ? 0 : -1;
  if (held == 0) finish_file_access(m, 0);
  return result;
}

int load_subheader(matrix* m, int held) {
  if (held == 0 && start_file_access(m) != 0) return -1;
  mx_file* f = m->file;
  const int result = f->subheader_position != 0 && read_subheader(f) ? 0 : -1;
  if (held == 0) finish_file_access(m, 0);
  return result;
}

// ---- Access ----

int _xx_start_file_access(matrix* m, int with_call_lock, const char* file, int line) {
  mx_file* f = m->file;
  if (f == nullptr) return kMxNoChannelData;
  TID self = get_tid();
  if (f->holder == self) {
    ++f->depth;
  } else {
    while (f->holder != nullptr) {
      i_sleep_task(f, mx_file_lock);
      i_lock_task(mx_file_lock);
      // The record may have been freed by the final close meanwhile.
      if (m->file != f) return kMxNoChannelData;
    }
    f->holder = self;
    f->depth = 1;
    f->holder_file = file;
    f->holder_line = line;
  }
  if (f->db != nullptr) return 0;
  if (with_call_lock != 0 && !f->call_lock_asked) {
    f->call_lock_asked = true;
    ++mx_call_lock_requests;
    call_lock(&f->call_lock, m->file_name, kCallLockWrite, call_lock_event, m);
  }
  std::fprintf(stderr, "_start_file_access %s\n", f->path.c_str());
  f->db = open_filespace64(f->path.c_str(), f->open_flags, 0644, kPdb64ManageFreeSpace, 31, "utf8");
  if (f->db == nullptr) {
    release_call_lock(f);
    _finish_file_access(m, 0);
    std::fprintf(stderr, "A\n");
    return kMxNoChannelData;
  }
  // Later opens of a file being made must not truncate it again.
  f->open_flags &= ~(O_CREAT | O_TRUNC);
  check_pdb64(f->db);
  ++mx_open_files_cnt;
  bool discard = false;
  if (f->subheader_position != 0) {
    if (!read_subheader(f)) discard = true;
    else if ((sub_get32(f, kSubFlags) & kMxOpenFlag) != 0) discard = true;
  }
  if (discard) {
    close_filespace64(f->db);
    f->db = nullptr;
    --mx_open_files_cnt;
    release_call_lock(f);
    _finish_file_access(m, 0);
    std::fprintf(stderr, "************ DESTROY-4\n");
    return kMxFileDiscarded;
  }
  sub_put32(f, kSubFlags, sub_get32(f, kSubFlags) | kMxOpenFlag);
  if (f->subheader_position != 0) write_subheader(f);
  std::fprintf(stderr, "C\n");
  return 0;
}

int XX_start_file_access(matrix* m, const char* file, int line) {
  i_lock_task(mx_file_lock);
  const int result = _xx_start_file_access(m, 1, file, line);
  i_unlock_task(mx_file_lock, "XX_start_file_access");
  // The collector takes matrix_lock: only after mx_file_lock is released.
  if (result == 0) mx_file_gc(m);
  return result;
}

void _finish_file_access(matrix* m, int free) {
  mx_file* f = m->file;
  if (f == nullptr) return;
  if (f->depth > 0 && --f->depth == 0) {
    f->holder = nullptr;
    f->holder_file = nullptr;
    wakeup_task(f);
  }
  if (free != 0) {
    if (f->db != nullptr) {
      close_filespace64(f->db);
      --mx_open_files_cnt;
    }
    release_call_lock(f);
    wakeup_task(f);
    free_mx_file(f);
    m->file = nullptr;
  }
}

void finish_file_access(matrix* m, int free) {
  i_lock_task(mx_file_lock);
  _finish_file_access(m, free);
  i_unlock_task(mx_file_lock, "finish_file_access");
}

void mx_file_lock_event(void*, matrix* m) {
  i_lock_task(mx_file_lock);
  const int result = _xx_start_file_access(m, 0, __FILE__, __LINE__);
  if (result == 0) {
    if (m->file != nullptr && m->file->db != nullptr) shut_store_file(m->file);
    _finish_file_access(m, 0);
  }
  i_unlock_task(mx_file_lock, "mx_file_lock_event");
}

void _close_matrix_file(matrix* m) {
  if (_xx_start_file_access(m, 1, __FILE__, __LINE__) != 0) return;
  mx_file* f = m->file;
  shut_store_file(f);
  f->depth = 0;
  f->holder = nullptr;
  wakeup_task(f);
  free_mx_file(f);
  m->file = nullptr;
}

void close_matrix_file(matrix* m) {
  i_lock_task(mx_file_lock);
  _close_matrix_file(m);
  i_unlock_task(mx_file_lock, "close_matrix_file");
}
