/*
 * Hands out file paths inside one temporary directory per process, and reads, overwrites or cuts
 * files as raw bytes. The directory is made at the first request for a path and deleted with its
 * contents at normal exit. The be helpers build high-byte-first values for patch_file to write.
 */
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace keldar_test {
namespace {

struct temp_directory {
  std::filesystem::path path;
  pid_t owner = ::getpid();
  temp_directory() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/keldar-store-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    path = made;
  }
  // Only the process that made it removes it: a death test's child that
  // ends through exit() must not take the folder from the tests after it.
  ~temp_directory() {
    if (::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

temp_directory& directory() {
  static temp_directory d;
  return d;
}

}  // namespace

// The serial number is shared by all names, so asking twice for "a" gives a-1 and a-2. The file
// itself is not created.
std::string temp_store_path(const char* name) {
  static int serial = 0;
  const std::filesystem::path p = directory().path / (std::string(name) + "-" + std::to_string(++serial));
  std::filesystem::remove(p);
  return p.string();
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t file_length(const std::string& path) { return std::filesystem::file_size(path); }

void patch_file(const std::string& path, std::uint64_t offset, const std::vector<unsigned char>& bytes) {
  // Opening for both in and out keeps the existing contents, where out alone would truncate them.
  // A missing file is not created and fails the assertion below.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

void cut_file(const std::string& path, std::uint64_t length) { std::filesystem::resize_file(path, length); }

std::vector<unsigned char> be16(std::uint16_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
std::vector<unsigned char> be32(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
// The high half goes first: 1u << 30 becomes 00 00 00 00 40 00 00 00.
std::vector<unsigned char> be64(std::uint64_t v) {
  std::vector<unsigned char> out = be32(static_cast<std::uint32_t>(v >> 32));
  const std::vector<unsigned char> low = be32(static_cast<std::uint32_t>(v));
  out.insert(out.end(), low.begin(), low.end());
  return out;
}

}  // namespace keldar_test
