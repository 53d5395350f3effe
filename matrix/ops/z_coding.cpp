// Blocks to and from zlib streams.
#include "matrix/ops/z_coding.h"

#include "matrix/codec/zlib_buffer.h"
#include "matrix/file/mx_file.h"
#include "matrix/ops/block_type.h"
#include "runtime/memory/d_alloc.h"
#include "store/recordlist/recordlist64.h"

#include <cstring>

// `out` is replaced only once compression has succeeded, so on false it keeps its former contents.
bool mx_compress_z(std::vector<unsigned char>* out, const void* block, int level) {
  if (block == nullptr) return false;
  std::vector<unsigned char> payload;
  if (is_block_record(block)) {
    auto* r = static_cast<const mx_block_record*>(block);
    payload.push_back(kMxBlock);
    payload.insert(payload.end(), r->data, r->data + r->length);
  } else {
    const mx_type* t = get_matrix_data_type(vec_code(block));
    if (t == nullptr || t->base == nullptr || t->convert_to_net == nullptr) return false;
    payload.push_back(static_cast<unsigned char>(vec_code(block)));
    // mx_uncompress_z skips this byte and takes the stored form from byte 2, so dropping it would
    // shift everything after it.
    payload.push_back(static_cast<const unsigned char*>(block)[2]);
    recordlist64* r = new_recordlist64(kMxDataRecord, 16);
    if (r == nullptr) return false;
    t->convert_to_net(t, r, block);
    // The record must be set up before its data and length are read below; a failure still has to
    // free it.
    if (setup_recordlist64(r) != 0) {
      free_recordlist64(r);
      return false;
    }
    // The first 16 bytes, the same count given to new_recordlist64, are left out of the payload.
    payload.insert(payload.end(), r->data + 16, r->data + r->header.length);
    free_recordlist64(r);
  }
  std::size_t size = 0;
  unsigned char* stream = zlib_compress(&size, payload.data(), payload.size(), level);
  if (stream == nullptr) return false;
  out->assign(stream, stream + size);
  d_f_ree(stream);
  return true;
}

void* mx_uncompress_z(const unsigned char* stream, std::size_t length, int kind) {
  std::size_t size = 0;
  unsigned char* bytes = zlib_uncompress(&size, stream, length);
  if (bytes == nullptr) return nullptr;
  void* block = nullptr;
  if (size >= 1 && bytes[0] == kMxBlock) {
    // Block records are made only in collector memory, so any other kind yields null.
    block = kind == kAllocCollected ? new_collected_block(bytes + 1, size - 1) : nullptr;
  } else if (size >= 2) {
    const mx_type* t = get_matrix_data_type(bytes[0]);
    if (t != nullptr && (t->code & kMxVectorFlag) != 0) {
      void* host = mx_block_from_net(t, bytes + 2, size - 2);
      // For kAllocDebug the decoded block itself is handed over. Other kinds get a copy made in
      // that kind, and the decoded one is freed.
      if (host != nullptr && kind != kAllocDebug) {
        block = t->alloc_copy(t, host, kind, nullptr);
        t->free(t, host);
      } else {
        block = host;
      }
    }
  }
  d_f_ree(bytes);
  return block;
}
