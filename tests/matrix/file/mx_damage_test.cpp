// Damaged, cut and foreign matrix files: never a stop, a discarded file
// (-123) or a refused open (-122), and nodes that are either the ones
// written or absent.
#include "tests/matrix/core/matrix_support.h"
#include "tests/matrix/file/mx_file_support.h"

#include "matrix/types/descriptors.h"
#include <fcntl.h>
#include <unistd.h>

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>

namespace {

using namespace mx_test;
using matrix_test::in_task;

// The file spans of the nodes' channel data records.
std::vector<std::pair<std::uint64_t, std::uint64_t>> g_data_spans;

// A closed file of three nodes; their channel bytes.
std::vector<std::vector<std::string>> make_sample(const std::string& path) {
  matrix* m = new_file_matrix(path, kOptionCacheRing);
  std::vector<std::vector<std::string>> bytes;
  g_data_spans.clear();
  for (int k = 0; k < 3; ++k) {
    node_holder* h = make_node(m, {0, 16 * k, 0}, 50 * k);
    EXPECT_EQ(save_matrix_node(&h->node), 0);
    bytes.push_back({channel_bytes(m, h, 0), channel_bytes(m, h, 1)});
    for (const auto& c : h->channels) {
      unsigned char* head = read_filespace64f_header(m->file->db, c.file_position);
      EXPECT_NE(head, nullptr);
      g_data_spans.emplace_back(c.file_position, c.file_position + pdb64_physical_length(get_be64(head + 8)));
      d_f_ree(head);
    }
    free_node(h);
  }
  close_file_matrix(m);
  return bytes;
}

// Opens the file and reads the three nodes: each is absent or equal to
// what was written. The open's result.
int open_and_check(const std::string& path, const std::vector<std::vector<std::string>>& expected,
                   bool data_intact = false) {
  matrix* m = named_matrix(path);
  const int result = load_matrix_header(m, O_RDWR);
  if (result == 0 && m->channel_count == 2 && m->dimension_count == 2 && m->channels[0].type == &mx_type_int16_v &&
      m->channels[1].type == &mx_type_int16_v) {
    for (int k = 0; k < 3; ++k) {
      node_holder* h = make_node(m, {0, 16 * k, 0}, -1);
      if (load_matrix_node(&h->node) == 0) {
        // Data records carry no check of their own: a node read back is
        // the one written unless the damage hit its data.
        if (data_intact)
          for (int c = 0; c < 2; ++c)
            EXPECT_EQ(channel_bytes(m, h, c), expected[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
      }
      free_node(h);
    }
  }
  if (m->file != nullptr) close_matrix_file(m);
  close_matrix(m);
  return result;
}

TEST(MatrixFileDamage, UnregisteredMainChannelTypeDiscardsTheFile) {
  ASSERT_TRUE(in_task([] {
    const std::string path = fresh_dir() + "t.mtx";
    const auto expected = make_sample(path);
    std::string bytes = read_whole(path);
    // The second channel entry's type code: 0x13 -> 0x1F (no such type).
    const std::string entry("\x00\x13\x00\x02", 4);
    const std::size_t first = bytes.find(entry);
    ASSERT_NE(first, std::string::npos);
    const std::size_t second = first + 12;
    ASSERT_EQ(bytes.compare(second, 4, entry), 0);
    bytes[second + 1] = 0x1F;
    write_whole(path, bytes);
    matrix* m = named_matrix(path);
    EXPECT_EQ(load_matrix_header(m, O_RDWR), kMxFileDiscarded);
    EXPECT_EQ(m->file, nullptr);
    EXPECT_EQ(m->channel_count, 0);
    // The opener makes a new file in its place.
    shape(m, 0);
    EXPECT_EQ(save_matrix_header(m), 0);
    close_file_matrix(m);
    EXPECT_EQ(open_and_check(path, expected), 0);
  }));
}

TEST(MatrixFileDamage, UnreadableDataRecordMakesTheFileAgainEmpty) {
  ASSERT_TRUE(in_task([] {
    const std::string path = fresh_dir() + "u.mtx";
    make_sample(path);
    matrix* m = named_matrix(path);
    ASSERT_EQ(load_matrix_header(m, O_RDWR), 0);
    node_holder* h = make_node(m, {0, 16, 0}, -1);
    // Break the node's first data record: its type.
    ASSERT_EQ(start_file_access(m), 0);
    const std::uint64_t node_at = mx_index_search(m, h->node.code);
    ASSERT_NE(node_at, 0u);
    std::uint64_t body = 0;
    unsigned char* r = mx_read_record(m->file->db, node_at, kMxNodeRecord, &body);
    ASSERT_NE(r, nullptr);
    const std::uint64_t chain = get_be64(r + 16);
    unsigned char broken[2] = {0x06, 0x07};
    ASSERT_EQ(pwrite(m->file->db->fd, broken, 2, static_cast<off_t>(chain)), 2);
    finish_file_access(m, 0);
    EXPECT_EQ(load_matrix_node(&h->node), -1);
    // The matrix now starts empty: no node is found, new ones save.
    node_holder* other = make_node(m, {0, 0, 0}, -1);
    EXPECT_EQ(load_matrix_node(&other->node), -1);
    node_holder* fresh = make_node(m, {0, 32, 0}, 9);
    EXPECT_EQ(save_matrix_node(&fresh->node), 0);
    node_holder* back = make_node(m, {0, 32, 0}, -1);
    EXPECT_EQ(load_matrix_node(&back->node), 0);
    EXPECT_EQ(channel_bytes(m, back, 1), channel_bytes(m, fresh, 1));
    for (node_holder* n : {h, other, fresh, back}) free_node(n);
    close_file_matrix(m);
  }));
}

TEST(MatrixFileDamage, CutFilesAreDiscardedOrRefused) {
  ASSERT_TRUE(in_task([] {
    const std::string path = fresh_dir() + "c.mtx";
    const auto expected = make_sample(path);
    const std::string whole = read_whole(path);
    for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
      write_whole(path, whole.substr(0, cut));
      const int r = open_and_check(path, expected);
      EXPECT_TRUE(r == 0 || r == kMxFileDiscarded || r == kMxNoChannelData) << cut << ": " << r;
    }
  }));
}

TEST(MatrixFileDamage, ForeignFilesAreDiscardedOrRefused) {
  ASSERT_TRUE(in_task([] {
    const std::string path = fresh_dir() + "f.mtx";
    const std::vector<std::vector<std::string>> none(3, std::vector<std::string>(2));
    std::mt19937 random(47);
    for (int round = 0; round < 20; ++round) {
      std::string bytes(static_cast<std::size_t>(random() % 3000), '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      write_whole(path, bytes);
      const int r = open_and_check(path, none);
      EXPECT_TRUE(r == kMxFileDiscarded || r == kMxNoChannelData) << round << ": " << r;
    }
  }));
}

}  // namespace

namespace {

using namespace mx_test;
using matrix_test::in_task;

TEST(MatrixFileDamage, BitFlipsNeverStopTheProgram) {
  ASSERT_TRUE(in_task([] {
    const std::string path = fresh_dir() + "b.mtx";
    const auto expected = make_sample(path);
    const std::string whole = read_whole(path);
    std::mt19937 random(4711);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
      std::string bytes = whole;
      bool intact = true;
      for (int flips = 0; flips < 1 + round % 3; ++flips) {
        const std::size_t at = random() % bytes.size();
        bytes[at] ^= static_cast<char>(1 << (random() % 8));
        for (const auto& span : g_data_spans)
          if (at >= span.first && at < span.second) intact = false;
      }
      write_whole(path, bytes);
      const int r = open_and_check(path, expected, intact);
      EXPECT_TRUE(r == 0 || r == kMxFileDiscarded || r == kMxNoChannelData) << round << ": " << r;
      if (r == 0) ++opened;
    }
    // Most flips hit node data, which opens.
    EXPECT_GT(opened, 0);
  }));
}

}  // namespace
