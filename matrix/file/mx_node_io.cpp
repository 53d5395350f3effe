// Saving and loading nodes of a matrix file: the channel data chain (1539),
// the child list (1541), the node record (1542) with its index key and its
// cache-ring entry.
#include "matrix/file/mx_check.h"
#include "matrix/file/mx_code.h"
#include "matrix/file/mx_file.h"
#include "matrix/file/mx_index.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"
#include "store/recordlist/recordlist64.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

// Moves one node at a time between memory and the matrix file. A save works from the far end of
// the links back: data records first, then ring entry and child list, and last the node record
// that holds their positions, after which the ring entry and index are pointed at it. A load goes
// the other way, from dim code through the index to the node record and along its links. Both
// sides must agree on the order of the node record's fields, which depends on the ring option and
// child_bits_size. Damage met while loading discards the whole file, not just the node.
std::uint64_t mx_new_ring_entry(matrix* m, std::uint64_t node_position);

namespace {

// A node purged from the file keeps the positions of records that are
// free now or belong to other nodes: it must write new ones.
void forget_positions(matrix* m, matrix_node* node) {
  // Zero means "nothing stored yet": mx_place_record then frees nothing and allocates, and
  // save_matrix_node makes a new ring entry.
  node->record_position = 0;
  node->ring_position = 0;
  node->child_list_position = 0;
  node->child_list_length = 0;
  for (int c = 0; c < m->channel_count; ++c) node->channels[c].file_position = 0;
}

// Wraps the body in a record and stores it through mx_place_record, returning its position or 0.
// The body is padded in the caller's own vector, so body.size() afterwards is the stored size: an
// empty list comes back as 8 pad bytes.
std::uint64_t place_padded(pdb64* db, std::uint64_t old, int type, std::vector<unsigned char>& body,
                           unsigned char pad) {
  if (body.size() < 8) body.resize(8, pad);
  unsigned char* record = mx_new_record(static_cast<std::uint16_t>(type), body.size());
  std::memcpy(record + 16, body.data(), body.size());
  const std::uint64_t at = mx_place_record(db, old, record);
  d_f_ree(record);
  return at;
}

// Damage found while the file is in use: it is made again, empty. Every
// node in memory then misses its key in the new index and so writes new
// records at its next save.
void discard_in_use(matrix* m, const char* why) {
  // The handle is closed and cleared, and the subheader position zeroed, before save_matrix_header
  // runs. O_TRUNC in the flags makes an open with them drop the old contents.
  mx_file* f = m->file;
  std::fprintf(stderr, "************ DESTROY-7 %s\n", why);
  close_filespace64(f->db);
  f->db = nullptr;
  --mx_open_files_cnt;
  f->subheader_position = 0;
  f->open_flags = O_RDWR | O_CREAT | O_TRUNC;
  save_matrix_header(m);
}

}  // namespace

// Stores one channel block and returns its position, or 0 on failure. The type's converter appends
// the block to a record list behind 28 reserved bytes, which are filled in once the list has been
// laid out as one piece.
std::uint64_t save_matrix_data_2(matrix* m, std::uint64_t old_position, const void* block, std::uint64_t next,
                                 int channel, const mx_type* t) {
  // A type without a stored form cannot be kept in the file.
  if (t->convert_to_net == nullptr) return 0;
  // 16 bytes of record header plus 12 of body: the next position at 16 and the channel number at
  // 24. The block starts at 28, where load_matrix_data looks for it.
  recordlist64* r = new_recordlist64(kMxDataRecord, 16 + 12);
  if (r == nullptr) return 0;
  t->convert_to_net(t, r, block);
  if (setup_recordlist64(r) != 0) {
    free_recordlist64(r);
    return 0;
  }
  unsigned char* data = r->data;
  put_be16(data, kMxDataRecord);
  std::memset(data + 2, 0, 6);
  put_be64(data + 8, r->header.length);
  put_be64(data + 16, next);
  put_be32(data + 24, static_cast<std::uint32_t>(channel));
  const std::uint64_t at = mx_place_record(m->file->db, old_position, data);
  free_recordlist64(r);
  return at;
}

// Reads one link of the data chain. With a null type the channel number in the record picks the
// type, and a number out of range gives no block. next and channel are left untouched when the
// record is unreadable or shorter than 12 bytes, so callers set them beforehand.
void* load_matrix_data(std::uint64_t* next, int* channel, matrix* m, std::uint64_t position, const mx_type* t) {
  std::uint64_t body = 0;
  unsigned char* r = mx_read_record(m->file->db, position, kMxDataRecord, &body);
  if (r == nullptr) return nullptr;
  void* block = nullptr;
  if (body >= 12) {
    *next = get_be64(r + 16);
    const std::int32_t c = static_cast<std::int32_t>(get_be32(r + 24));
    *channel = c;
    if (t == nullptr && c >= 0 && c < m->channel_count) t = m->channels[c].type;
    if (t != nullptr) block = mx_block_from_net(t, r + 28, body - 12);
  }
  d_f_ree(r);
  return block;
}

// Returns 0 when everything was stored and -1 otherwise. Once a step fails, ok keeps the later
// ones from running, but the file access is still finished.
int save_matrix_node(matrix_node* node) {
  matrix* m = node->owner;
  if (start_file_access(m) != 0) return -1;
  mx_file* f = m->file;
  // The index decides whether the remembered positions still hold. A purge removes the key, so the
  // search gives 0 or another position, and reusing the old ones could overwrite records of other
  // nodes.
  if (node->record_position != 0 && mx_index_search(m, node->code) != node->record_position)
    forget_positions(m, node);
  bool ok = true;
  std::uint64_t next = 0;
  // Runs from the last channel down because each record holds the position of the one after it.
  // With channels 0, 1 and 2 all stored, 2 is written with next 0, 1 with the position of 2, 0
  // with that of 1, and the node record gets the position of 0.
  for (int c = m->channel_count - 1; ok && c >= 0; --c) {
    const matrix_channel& ch = m->channels[c];
    matrix_node_channel& slot = node->channels[c];
    if ((ch.flags & kChannelSaved) != 0 && slot.block != nullptr && ch.type != nullptr) {
      const std::uint64_t at = save_matrix_data_2(m, slot.file_position, slot.block, next, c, ch.type);
      ok = at != 0;
      slot.file_position = at;
      next = at;
    } else if (slot.file_position != 0) {
      // The channel has nothing to store now, so its former record is released; next stays as it
      // is and the chain skips the channel.
      mx_free_record(f->db, slot.file_position, kMxDataRecord);
      slot.file_position = 0;
    }
  }
  const bool ring = (m->options & kOptionCacheRing) != 0;
  // Made before the node record because that record stores the entry's position. The entry may
  // hold node position 0 until setup_mx_cache_ring fills it in below.
  if (ok && ring && node->ring_position == 0) {
    node->ring_position = mx_new_ring_entry(m, node->record_position);
    ok = node->ring_position != 0 && insert_mx_cache_ring(m, node->ring_position) == 0;
  }
  if (ok && m->child_bits_size == 0) {
    std::vector<unsigned char> list;
    for (int i = 0; i < node->child_count; ++i) get_compressed_dim_code(&list, node->child_list[i], m->dimension_count);
    node->child_list_position = place_padded(f->db, node->child_list_position, kMxChildListRecord, list, kChildListPad);
    // Taken after place_padded, so it counts the padding too.
    node->child_list_length = list.size();
    ok = node->child_list_position != 0;
  }
  if (ok) {
    std::vector<unsigned char> body(8);
    put_be64(body.data(), next);
    if (ring) {
      body.resize(body.size() + 8);
      put_be64(body.data() + body.size() - 8, node->ring_position);
    }
    if (m->child_bits_size == 0) {
      body.resize(body.size() + 8);
      put_be64(body.data() + body.size() - 8, node->child_list_position);
    }
    // The dim code follows the fixed fields: at body offset 8 with neither ring nor list, 16 with
    // one of them, 24 with both.
    get_compressed_dim_code(&body, node->code, m->dimension_count);
    if (m->child_bits_size > 0) {
      const std::uint8_t* bits = node->child_bits;
      // A node without child bits still writes child_bits_size zero bytes, since load_matrix_node
      // rejects a record that ends before them.
      std::vector<std::uint8_t> zero(static_cast<std::size_t>(m->child_bits_size), 0);
      if (bits == nullptr) bits = zero.data();
      body.insert(body.end(), bits, bits + m->child_bits_size);
    }
    const std::uint64_t old = node->record_position;
    const std::uint64_t at = place_padded(f->db, old, kMxNodeRecord, body, 0);
    ok = at != 0;
    // A record rewritten in place keeps its position, so the ring entry and index key are still
    // right. Only a new position has to be entered in both.
    if (ok && at != old) {
      node->record_position = at;
      if (ring) setup_mx_cache_ring(m, node->ring_position, at);
      if (mx_index_insert(m, at, node->code) != 0) ok = false;
    }
  }
  finish_file_access(m, 0);
  return ok ? 0 : -1;
}

// Fills the node from the file, then marks it kNodeOk and wakes its waiters. Returns -1 without
// doing either when the node is not in the index or its record cannot be used.
int load_matrix_node(matrix_node* node) {
  matrix* m = node->owner;
  if (start_file_access(m) != 0) return -1;
  mx_file* f = m->file;
  const std::uint64_t at = mx_index_search(m, node->code);
  std::uint64_t body = 0;
  unsigned char* r = at != 0 ? mx_read_record(f->db, at, kMxNodeRecord, &body) : nullptr;
  if (r == nullptr) {
    finish_file_access(m, 0);
    return -1;
  }
  const unsigned char* b = r + 16;
  const bool ring = (m->options & kOptionCacheRing) != 0;
  // Size of the fixed fields, and so the offset of the dim code. It has to match the order in
  // which save_matrix_node builds the body.
  std::uint64_t used = 8 + (ring ? 8 : 0) + (m->child_bits_size == 0 ? 8 : 0);
  dim_code code[30];
  // The test body > used comes first because the sizes are unsigned and body - used would wrap
  // around.
  const int coded = body > used ? get_uncompressed_dim_code(code, m->dimension_count, b + used, body - used) : -1;
  bool whole = coded > 0;
  if (whole) used += static_cast<std::uint64_t>(coded);
  if (whole && m->child_bits_size > 0) whole = body - used >= static_cast<std::uint64_t>(m->child_bits_size);
  if (!whole) {
    d_f_ree(r);
    discard_in_use(m, "node record");
    finish_file_access(m, 0);
    return -1;
  }
  const std::uint64_t chain = get_be64(b);
  std::uint64_t field = 8;
  std::uint64_t ring_entry = 0;
  if (ring) {
    ring_entry = get_be64(b + field);
    field += 8;
  }
  std::uint64_t list = 0;
  if (m->child_bits_size == 0) list = get_be64(b + field);
  if (m->child_bits_size > 0 && node->child_bits != nullptr)
    std::memcpy(node->child_bits, b + used, static_cast<std::size_t>(m->child_bits_size));
  d_f_ree(r);
  node->record_position = at;
  node->ring_position = ring_entry;
  node->child_list_position = list;
  if (list != 0) {
    std::uint64_t lb = 0;
    unsigned char* l = mx_read_record(f->db, list, kMxChildListRecord, &lb);
    if (l != nullptr) {
      node->child_list_length = lb;
      const unsigned char* p = l + 16;
      std::uint64_t k = 0;
      // Ends at the first pad byte or at the end of the body, so a list padded to 8 bytes yields
      // just its real children.
      while (k < lb && p[k] != kChildListPad) {
        dim_code child[30];
        const int n = get_uncompressed_dim_code(child, m->dimension_count, p + k, lb - k);
        if (n < 0) break;
        insert_dim_code_index(node, child, 0);
        k += static_cast<std::uint64_t>(n);
      }
      d_f_ree(l);
    }
  }
  // Taking the entry out and putting it back makes it the newest, so recently loaded nodes are
  // purged last. It is put back only if the removal worked.
  if (ring && ring_entry != 0 && delete_mx_cache_ring(nullptr, m, ring_entry) == 0)
    insert_mx_cache_ring(m, ring_entry);
  std::uint64_t next = chain;
  bool damaged = false;
  // A chain has at most one record per channel. Reaching k == channel_count with a link left
  // counts as damage, which also ends a chain that loops.
  for (int k = 0; next != 0; ++k) {
    int channel = -1;
    std::uint64_t after = 0;
    void* block = k < m->channel_count ? load_matrix_data(&after, &channel, m, next, nullptr) : nullptr;
    if (block == nullptr) {
      damaged = true;
      break;
    }
    // The channel number is in range here: load_matrix_data was given no type, so it returns a
    // block only for a valid channel.
    matrix_node_channel& slot = node->channels[channel];
    const mx_type* t = m->channels[channel].type;
    // The old block is freed and the new one put in under matrix_lock, so no holder of that lock
    // sees a freed pointer in the slot.
    i_lock_task(matrix_lock);
    if (slot.block != nullptr) t->free(t, slot.block);
    slot.block = block;
    slot.file_position = next;
    i_unlock_task(matrix_lock, "load_matrix_node");
    next = after;
  }
  if (damaged) {
    discard_in_use(m, "data error");
    finish_file_access(m, 0);
    return -1;
  }
  finish_file_access(m, 0);
  // The state is changed and the waiters woken under one hold of the lock, after the file access
  // has been given up.
  i_lock_task(matrix_lock);
  node_set_state(node, kNodeOk);
  node_wake(node);
  i_unlock_task(matrix_lock, "load_matrix_node");
  return 0;
}

std::int32_t matrix_standard_read_file(matrix_token* token) { return load_matrix_node(token->node); }

// unlock_save runs whether or not the save worked, and the result is 0 in both cases.
std::int32_t matrix_standard_write_file(matrix_token* token) {
  save_matrix_node(token->node);
  unlock_save(token->node);
  return 0;
}
