// Building records from a fixed part and chained pieces.
#include "store/recordlist/recordlist.h"

#include "runtime/memory/d_alloc.h"
#include "store/pdb32/pdb.h"

#include <cstring>

// Builds a record in two stages: a fixed block starting with its header in host order, then pieces
// chained to it and later copied in behind that block by the setup calls. The 16-bit length bounds
// the whole record and is kept equal in the record and in its data. Joined pieces stay on the
// chain, so more can be added and joined later, and the free calls release them with the record.
recordlist* new_recordlist(int type, int fixed_length) {
  if (fixed_length < static_cast<int>(sizeof(pdb_record_header)) || fixed_length > static_cast<int>(kPdbMaxRecord)) {
    return nullptr;
  }
  auto* record = static_cast<recordlist*>(d_calloc(1, sizeof(recordlist)));
  record->type = static_cast<std::uint16_t>(type);
  record->length = static_cast<std::uint16_t>(fixed_length);
  record->fixed_length = static_cast<std::uint32_t>(fixed_length);
  record->data = static_cast<unsigned char*>(d_alloc(fixed_length));
  auto* header = reinterpret_cast<pdb_record_header*>(record->data);
  header->type = record->type;
  header->length = record->length;
  return record;
}

recordlist_chain* set_recordlist_chain(recordlist* record, const void* bytes, int length, int owned) {
  auto* piece = static_cast<recordlist_chain*>(d_alloc(sizeof(recordlist_chain)));
  piece->next = nullptr;
  // The bytes are held by pointer, not copied, so they must stay valid until the join, whoever
  // owns them.
  piece->bytes = static_cast<unsigned char*>(const_cast<void*>(bytes));
  piece->length = length < 0 ? 0 : static_cast<std::uint32_t>(length);
  piece->owned = owned;
  if (record->last != nullptr) {
    record->last->next = piece;
  } else {
    record->first = piece;
  }
  record->last = piece;
  return piece;
}

// Starts behind the joined mark, so a repeated call copies no piece twice. A record of 8 bytes
// with pieces of 12 and 4 gets them at offsets 8 and 20 and becomes 24 long; a piece of 8 added
// later goes to 24, giving length 32 and fixed length 24.
int _setup_recordlist(recordlist* record) {
  recordlist_chain* from = record->joined != nullptr ? record->joined->next : record->first;
  if (from == nullptr) return 0;
  // Summed in 64 bits, so large piece lengths cannot wrap round and slip under the limit.
  std::uint64_t total = record->length;
  for (recordlist_chain* p = from; p != nullptr; p = p->next) total += p->length;
  if (total > kPdbMaxRecord) return -1;
  record->fixed_length = record->length;
  auto* data = static_cast<unsigned char*>(d_re_alloc(record->data, static_cast<std::int32_t>(total)));
  if (data == nullptr) return -1;
  record->data = data;
  std::uint32_t at = record->length;
  for (recordlist_chain* p = from; p != nullptr; p = p->next) {
    if (p->length > 0) std::memcpy(data + at, p->bytes, p->length);
    at += p->length;
    record->joined = p;
  }
  record->length = static_cast<std::uint16_t>(total);
  reinterpret_cast<pdb_record_header*>(data)->length = record->length;
  return 0;
}

int setup_recordlist(recordlist* first) {
  int result = 0;
  for (recordlist* r = first; r != nullptr; r = r->next) {
    if (_setup_recordlist(r) != 0) result = -1;
  }
  return result;
}

int check_recordlist_ptr(recordlist* record) {
  if (record->cursor == nullptr) return -1;
  const std::uint64_t at = static_cast<std::uint64_t>(record->cursor - record->data);
  if (record->cursor < record->data || at < record->fixed_length) return -1;
  return at >= record->length ? 1 : 0;
}

void free_chain_list(recordlist_chain* first) {
  while (first != nullptr) {
    recordlist_chain* next = first->next;
    if (first->owned && first->bytes != nullptr) d_f_ree(first->bytes);
    d_f_ree(first);
    first = next;
  }
}

void free_recordlist(recordlist* first) {
  while (first != nullptr) {
    recordlist* next = first->next;
    free_chain_list(first->first);
    d_f_ree(first->data);
    d_f_ree(first);
    first = next;
  }
}
