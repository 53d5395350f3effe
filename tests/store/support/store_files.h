// Temporary files for store tests and direct access to their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keldar_test {

// A fresh path in a directory of its own, removed when the process ends.
std::string temp_store_path(const char* name);
std::vector<unsigned char> file_bytes(const std::string& path);
std::uint64_t file_length(const std::string& path);
// Overwrites bytes of the file at the offset.
void patch_file(const std::string& path, std::uint64_t offset, const std::vector<unsigned char>& bytes);
void cut_file(const std::string& path, std::uint64_t length);
std::vector<unsigned char> be16(std::uint16_t v);
std::vector<unsigned char> be32(std::uint32_t v);
std::vector<unsigned char> be64(std::uint64_t v);

}  // namespace keldar_test
