// A managed 32-bit store file made fresh for each test, with helpers that
// read its free list straight from the file.
#pragma once

#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/pdb32/pdb.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <utility>
#include <vector>

namespace keldar_test {

class Pdb32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_store_path("pdb32");
    db_ = open_managed();
    ASSERT_NE(db_, nullptr);
  }
  // A test that closes db_ itself must set it to nullptr, or it would be closed a second time
  // here.
  void TearDown() override {
    if (db_ != nullptr) close_filespace(db_);
  }

  pdb* open_managed() {
    // O_CREAT comes without O_TRUNC, so the same call makes the file in SetUp and keeps its
    // contents in reopen().
    return open_filespace(path_.c_str(), O_RDWR | O_CREAT, 0600, kPdbManageFreeSpace, 11, nullptr, 0, 0);
  }
  void reopen() {
    close_filespace(db_);
    db_ = open_managed();
    ASSERT_NE(db_, nullptr);
  }
  std::uint32_t alloc(std::uint16_t length, std::uint16_t type = 1280) {
    const pdb_record_header header{type, length};
    return alloc_filespace(db_, &header);
  }
  // Taken by path and not from the handle, so tests can compare it with db_->size.
  std::uint64_t size() const { return file_length(path_); }

  // (position, size) of each free block, highest first, read from the file.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> free_blocks() const {
    const std::vector<unsigned char> bytes = file_bytes(path_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    // The free-list head stands at 32, right after the file header; its link follows 4 bytes of
    // type and length, at 36.
    std::uint32_t next = get_be32(bytes.data() + 36);
    // A zero link ends the list. The cap ends the walk when damaged links form a loop.
    while (next != 0 && blocks.size() < 10000) {
      // Type, length and link take 8 bytes, all of which must lie inside the file before they are
      // read.
      if (next + 8 > bytes.size()) {
        ADD_FAILURE() << "free block past the end at " << next;
        break;
      }
      EXPECT_EQ(get_be16(bytes.data() + next), 260);
      blocks.emplace_back(next, get_be16(bytes.data() + next + 2));
      next = get_be32(bytes.data() + next + 4);
    }
    return blocks;
  }
  void expect_sound() const {
    const store_check_result result = check_store_file(path_.c_str());
    EXPECT_TRUE(result.ok) << describe(result);
  }

  std::string path_;
  pdb* db_ = nullptr;
};

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace keldar_test
