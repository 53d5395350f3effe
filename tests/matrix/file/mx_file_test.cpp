// Matrix files: header layout, node round trips through a new matrix, the
// padding of short records, the open flag, the cache ring and its purge.
#include "tests/matrix/core/matrix_support.h"
#include "tests/matrix/file/mx_file_support.h"

#include "matrix/types/descriptors.h"
#include <fcntl.h>
#include <unistd.h>

#include "matrix/file/mx_code.h"
#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mx_test;
using matrix_test::in_task;

// The body of the first record of the type in the file, by a scan of the
// store.
std::string first_record(matrix* m, int type, std::uint64_t* at = nullptr) {
  // The length stored at byte 8 counts the 16-byte head as well, so a record of 80 bytes gives a
  // body of 64. The position is passed out only when a record was found.
  std::uint64_t position = 0;
  unsigned char* r = get_file_record64(&position, m->file->db, type, 0);
  if (r == nullptr) return {};
  std::string body(reinterpret_cast<char*>(r + 16), get_be64(r + 8) - 16);
  d_f_ree(r);
  if (at != nullptr) *at = position;
  return body;
}

TEST(MatrixFile, HeaderFieldsAtTheirOffsets) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    matrix* m = new_file_matrix(dir + "a.mtx", 0);
    // The test reads the store directly from here on, between this call and finish_file_access.
    ASSERT_EQ(start_file_access(m), 0);
    std::uint64_t header_at = 0;
    const std::string h = first_record(m, kMxHeaderRecord, &header_at);
    // 32 fixed bytes, one divide byte and one block byte for each of the two dimensions, two
    // compressed sizes of 2 bytes, and two channel entries of 12 bytes: 64 in all.
    ASSERT_EQ(h.size(), 32u + 2 + 2 + 4 + 24);
    const auto* b = reinterpret_cast<const unsigned char*>(h.data());
    EXPECT_EQ(header_at, m->file->header_position);
    EXPECT_EQ(get_be32(b), 2u);
    EXPECT_EQ(get_be32(b + 4), 2u);
    EXPECT_EQ(get_be64(b + 24), m->file->subheader_position);
    EXPECT_EQ(b[32], 1);  // divide bits
    EXPECT_EQ(b[34], 4);  // block bits
    // 256 as a compressed integer, for each dimension.
    EXPECT_EQ(std::string(h, 36, 4), std::string("\x01\x00\x01\x00", 4));
    // A channel entry is a type (2 bytes), flags (2) and the position of its default record (8),
    // so the first one covers bytes 40 to 51.
    EXPECT_EQ(get_be16(b + 40), 0x13);  // int16 vector
    EXPECT_EQ(get_be16(b + 42), kChannelSaved);
    const std::uint64_t def = get_be64(b + 44);
    EXPECT_EQ(def, m->channels[0].file_position);
    // The default element (2 bytes) is padded to 8.
    std::uint64_t body = 0;
    unsigned char* d = mx_read_record(m->file->db, def, kMxDefaultRecord, &body);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(body, 8u);
    // The fill 0x1234 lies in the file with its high byte first, whatever the byte order in
    // memory; the other six bytes are zero padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 16), 8), std::string("\x12\x34\0\0\0\0\0\0", 8));
    d_f_ree(d);
    const std::string sub = first_record(m, kMxSubheaderRecord);
    ASSERT_EQ(sub.size(), 896u);
    const auto* s = reinterpret_cast<const unsigned char*>(sub.data());
    // No node has been saved yet, so both of these links lead back to the subheader itself.
    EXPECT_EQ(get_be64(s + 872), m->file->subheader_position);
    EXPECT_EQ(get_be64(s + 880), m->file->subheader_position);
    EXPECT_EQ(get_be32(s + 888), 0u);
    // The flag is in the file while the matrix is open; FileLeftOpenIsDiscarded depends on that.
    EXPECT_EQ(get_be32(s + 892), kMxOpenFlag);
    finish_file_access(m, 0);
    close_file_matrix(m);
  }));
}

TEST(MatrixFile, NodesComeBackInANewMatrix) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const std::string path = dir + "b.mtx";
    matrix* m = new_file_matrix(path, 0);
    std::vector<node_holder*> saved;
    for (int k = 0; k < 20; ++k) {
      // The first 16 nodes fill one row of blocks and the last four start the next: k = 17 gives
      // {0, 16, 16}. The fill of 100 * k makes the blocks differ, so a node loaded from the wrong
      // record would show.
      node_holder* h = make_node(m, {0, 16 * (k % 16), 16 * (k / 16)}, 100 * k);
      if (k == 3) {
        // One channel not saved: the chain holds the other only.
        mx_type_int16_v.free(&mx_type_int16_v, h->channels[0].block);
        // The null keeps free_node from freeing the block twice, and makes channel_bytes answer an
        // empty string, which the loaded node must match.
        h->channels[0].block = nullptr;
      }
      ASSERT_EQ(save_matrix_node(&h->node), 0);
      saved.push_back(h);
    }
    node_holder* parent = make_node(m, {1, 0, 0}, 5);
    // The child lies one level below the parent, 16 pixels along the first dimension. Each node
    // has two children per dimension, so it is the second one there.
    dim_code child[3] = {0, 16, 0};
    insert_dim_code_index(&parent->node, child, 0);
    ASSERT_EQ(save_matrix_node(&parent->node), 0);
    // A node saved twice keeps its records.
    const std::uint64_t first_at = saved[5]->node.record_position;
    ASSERT_EQ(save_matrix_node(&saved[5]->node), 0);
    EXPECT_EQ(saved[5]->node.record_position, first_at);
    // The first matrix must be closed before the path is opened again, or its open flag would make
    // the load discard the file.
    close_file_matrix(m);

    matrix* again = named_matrix(path);
    ASSERT_EQ(load_matrix_header(again, O_RDWR), 0);
    EXPECT_EQ(again->channel_count, 2);
    EXPECT_EQ(again->pixel_sizes[1], 256u);
    EXPECT_EQ(again->block_bits[0], 4);
    ASSERT_NE(again->channels[1].default_data, nullptr);
    EXPECT_EQ(*static_cast<std::int16_t*>(again->channels[1].default_data), 0x1234);
    for (int k = 0; k < 20; ++k) {
      // The node starts without blocks, so what is compared below can only come from the file.
      node_holder* h = make_node(again, saved[static_cast<std::size_t>(k)]->code, -1);
      ASSERT_EQ(load_matrix_node(&h->node), 0) << k;
      EXPECT_EQ(h->node.state, kNodeOk);
      // The first matrix is already closed here; channel_bytes ignores its matrix argument and
      // reads only the blocks the saved holders still own.
      for (int c = 0; c < 2; ++c)
        EXPECT_EQ(channel_bytes(again, h, c), channel_bytes(m, saved[static_cast<std::size_t>(k)], c)) << k << " " << c;
      free_node(h);
    }
    node_holder* p = make_node(again, {1, 0, 0}, -1);
    ASSERT_EQ(load_matrix_node(&p->node), 0);
    // Children are kept either as a bit field or as a list of codes, depending on the shape, so
    // the check follows the form this matrix uses.
    if (again->child_bits_size > 0) {
      EXPECT_EQ(p->bits, parent->bits);
    } else {
      ASSERT_EQ(p->node.child_count, 1);
      EXPECT_EQ(p->node.child_list[0][1], 16);
    }
    // {0, 240, 240} is the last block of the matrix, a valid code that was not saved, so the load
    // must answer -1.
    node_holder* absent = make_node(again, {0, 240, 240}, -1);
    EXPECT_EQ(load_matrix_node(&absent->node), -1);
    free_node(absent);
    free_node(p);
    free_node(parent);
    for (node_holder* h : saved) free_node(h);
    close_file_matrix(again);
  }));
}

TEST(MatrixFile, ChildListUnderEightBytesIsPadded) {
  ASSERT_TRUE(in_task([] {
    // Ten dimensions of divide 2 leave no child bit field: lists are kept.
    const std::string dir = fresh_dir();
    matrix* m = named_matrix(dir + "c.mtx");
    matrix_param p{};
    p.word[kParamChannels] = 1;
    p.word[kParamDimensions] = 8;
    ASSERT_EQ(set_matrix_param(m, &p), 0);
    // Two divide bits in each of eight dimensions allow 4^8 = 65536 children for one node.
    for (int i = 0; i < 8; ++i) {
      set_matrix_block_size(m, i, 0);
      set_matrix_dim_divide(m, i, 2);
      set_matrix_pixel_size(m, i, 16);
    }
    ASSERT_EQ(m->child_bits_size, 0);
    matrix_channel_info info{&mx_type_int16_v, kChannelSaved, nullptr, 0};
    set_matrix_channel_info(m, 0, &info);
    set_matrix_mode(m, kMatrixOpen);
    ASSERT_EQ(save_matrix_header(m), 0);
    // The code has nine entries, the level and then one index for each of the eight dimensions.
    node_holder* h = make_node(m, {1, 0, 0, 0, 0, 0, 0, 0, 0}, -1);
    ASSERT_EQ(save_matrix_node(&h->node), 0);
    ASSERT_EQ(start_file_access(m), 0);
    std::uint64_t body = 0;
    unsigned char* r = mx_read_record(m->file->db, h->node.child_list_position, kMxChildListRecord, &body);
    ASSERT_NE(r, nullptr);
    // The node has no children, so the whole body is padding: eight bytes of F2.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 16), body), std::string(8, '\xF2'));
    d_f_ree(r);
    // A node with no saved channel writes 0 as its chain head.
    r = mx_read_record(m->file->db, h->node.record_position, kMxNodeRecord, &body);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(get_be64(r + 16), 0u);
    EXPECT_EQ(get_be64(r + 24), h->node.child_list_position);
    d_f_ree(r);
    finish_file_access(m, 0);
    free_node(h);
    close_file_matrix(m);
  }));
}

TEST(MatrixFile, FileLeftOpenIsDiscarded) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const std::string path = dir + "d.mtx";
    matrix* m = new_file_matrix(path, 0);
    node_holder* h = make_node(m, {0, 0, 0}, 1);
    ASSERT_EQ(save_matrix_node(&h->node), 0);
    // Still open: a second opener sees the flag of a running program.
    matrix* other = named_matrix(path);
    EXPECT_EQ(load_matrix_header(other, O_RDWR), kMxFileDiscarded);
    EXPECT_EQ(other->file, nullptr);
    EXPECT_EQ(other->channel_count, 0);
    // The refused load left no file attached, so close_matrix alone is enough here.
    close_matrix(other);
    free_node(h);
    close_file_matrix(m);
    // Closed properly: it opens.
    matrix* third = named_matrix(path);
    EXPECT_EQ(load_matrix_header(third, O_RDWR), 0);
    close_file_matrix(third);
  }));
}

TEST(MatrixFile, TheEntryBeyondTheRingLimitPurgesTheOldestNode) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    matrix* m = new_file_matrix(dir + "e.mtx", kOptionCacheRing);
    ASSERT_EQ(mx_cache_count_max, 10000);
    // Nodes without channel blocks keep the file small.
    node_holder* first = nullptr;
    node_holder* second = nullptr;
    // The codes run past the 256 pixels of the shape, as k = 10000 gives {0, 0, 10000}; here they
    // only have to differ from each other.
    for (int k = 0; k < 10001; ++k) {
      node_holder* h = make_node(m, {0, 16 * (k % 16), 16 * (k / 16)}, -1);
      ASSERT_EQ(save_matrix_node(&h->node), 0);
      if (k == 0) first = h;
      else if (k == 1) second = h;
      else free_node(h);
      // After 10000 saves the ring is exactly full, and the first node must still be in the index.
      // Only the next save may push it out.
      if (k == 9999) {
        EXPECT_EQ(sub_get32(m->file, kSubCount), 10000u);
        EXPECT_NE(mx_index_search(m, first->node.code), 0u);
      }
    }
    ASSERT_EQ(start_file_access(m), 0);
    // One node came in and one went out, so the count stays at the limit.
    EXPECT_EQ(sub_get32(m->file, kSubCount), 10000u);
    EXPECT_EQ(mx_index_search(m, first->node.code), 0u);
    // The second node is now the oldest; finding it at its own position shows that the purge did
    // not go on past the first.
    EXPECT_EQ(mx_index_search(m, second->node.code), second->node.record_position);
    finish_file_access(m, 0);
    free_node(first);
    free_node(second);
    close_file_matrix(m);
  }, 300));
}

TEST(MatrixFile, PurgedNodeInMemoryWritesNewRecords) {
  ASSERT_TRUE(in_task([] {
    const std::string dir = fresh_dir();
    const std::string path = dir + "f.mtx";
    matrix* m = new_file_matrix(path, kOptionCacheRing);
    // The limit is a global shared with the other tests, one of which expects 10000, so it is put
    // back once the saves are done.
    mx_cache_count_max = 2;
    node_holder* a = make_node(m, {0, 0, 0}, 10);
    node_holder* b = make_node(m, {0, 16, 0}, 20);
    node_holder* c = make_node(m, {0, 32, 0}, 30);
    node_holder* d = make_node(m, {0, 48, 0}, 40);
    ASSERT_EQ(save_matrix_node(&a->node), 0);
    ASSERT_EQ(save_matrix_node(&b->node), 0);
    ASSERT_EQ(save_matrix_node(&c->node), 0);  // purges a from the file
    ASSERT_EQ(save_matrix_node(&d->node), 0);  // takes a's freed room, purges b
    // a still holds the positions of its freed records; d's records may
    // lie there now. Saving a must not write into them.
    ASSERT_EQ(save_matrix_node(&a->node), 0);
    mx_cache_count_max = 10000;
    close_file_matrix(m);
    matrix* again = named_matrix(path);
    ASSERT_EQ(load_matrix_header(again, O_RDWR), 0);
    // The new save of a pushed c out of the ring in turn.
    for (node_holder* h : {d, a}) {
      node_holder* back = make_node(again, h->code, -1);
      ASSERT_EQ(load_matrix_node(&back->node), 0);
      // Equal bytes for d show that saving a again did not write over the records that took its
      // room.
      for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(channel_bytes(again, back, ch), channel_bytes(m, h, ch));
      free_node(back);
    }
    for (node_holder* h : {b, c}) {
      // b went out when d was saved and c when a was saved again, so neither can be found.
      node_holder* gone = make_node(again, h->code, -1);
      EXPECT_EQ(load_matrix_node(&gone->node), -1);
      free_node(gone);
    }
    for (node_holder* h : {a, b, c, d}) free_node(h);
    close_file_matrix(again);
  }));
}

}  // namespace
