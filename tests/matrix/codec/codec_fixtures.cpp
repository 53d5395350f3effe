/*
 * Supplies the codec tests with image files and with image bytes built in memory. The first call
 * to fixture_dir runs the Python script through command_output; fixtures and scratch_path both go
 * through that call, so whichever comes first pays for it. If the script fails, the test is marked
 * as failed, the folder name stays empty and fixtures lists nothing. make_gif needs no folder: it
 * writes the blocks in stream order and packs pixel codes with CodeWriter.
 */
#include "tests/matrix/codec/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace codec_test {

namespace {

std::string make_fixtures() {
  // mkdtemp overwrites the X characters with the name it made, so this must be a writable array.
  char folder[] = "/tmp/keldar-codec-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  // atexit takes a plain function, which cannot capture, so the folder name has to be static.
  // Being constructed before the handler is registered, it is still alive when the handler runs.
  static std::string made;
  made = folder;
  // Registered before the script starts, so the folder also goes away when the script fails.
  std::atexit([] { std::filesystem::remove_all(made); });
  // Debian's interpreter, which has PIL (python3-pil), whatever else the
  // path names first.
  const std::string command = std::string("/usr/bin/python3 '") + KELDAR_CODEC_FIXTURE_SCRIPT + "' '" + made +
                              "' '" + KELDAR_EARTH_JPG + "' 2>&1";
  bool ok = false;
  std::string said = command_output(command, &ok);
  if (!ok) {
    ADD_FAILURE() << "the fixture script failed (python3-pil, libjpeg-turbo-progs and xplanet-images "
                     "are needed):\n"
                  << said;
    return {};
  }
  return made;
}

}  // namespace

const std::string& fixture_dir() {
  // The static runs make_fixtures once; an empty result is kept too, so a failed script is not
  // tried again.
  static const std::string folder = make_fixtures();
  return folder;
}

std::vector<std::string> fixtures(const std::string& suffix) {
  std::vector<std::string> names;
  const std::string& folder = fixture_dir();
  // directory_iterator throws on an empty path, so a failed setup must return here.
  if (folder.empty()) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().string();
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than the suffix.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting gives tests the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch file whose name ends in a requested suffix is also listed by later fixtures calls.
std::string scratch_path(const std::string& name) { return fixture_dir() + "/scratch-" + name; }

std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // Stream buffer iterators pass every byte through, whitespace included; a file that cannot be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string command_output(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  *ok = pipe != nullptr;
  if (pipe == nullptr) return out;
  // Output is appended by count and not as a C string, so zero bytes in image data are kept.
  char piece[65536];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, got);
  *ok = pclose(pipe) == 0;
  // The text is returned even when the command failed, so the caller can show what it said.
  return out;
}

bool parse_pnm(const std::string& text, Pnm* out) {
  char magic[3] = {};
  int maxval = 0;
  int used = 0;
  // %n stores the characters consumed and is not counted in the result, hence 4. Width and height
  // may already be written to *out when a later check returns false.
  if (std::sscanf(text.c_str(), "%2s %d %d %d%n", magic, &out->width, &out->height, &maxval, &used) != 4) {
    return false;
  }
  const std::string kind = magic;
  if ((kind != "P5" && kind != "P6") || maxval != 255) return false;
  out->channels = kind == "P6" ? 3 : 1;
  // Widening the first factor makes the whole product size_t, so large dimensions do not overflow
  // int.
  const std::size_t bytes = std::size_t(out->width) * out->height * out->channels;
  const std::size_t from = static_cast<std::size_t>(used) + 1;  // one whitespace byte after maxval
  // For "P6\n2 1\n255\n" used is 10, the samples start at 11 and take 6 bytes, so the text must be
  // exactly 17 long; missing or extra bytes are refused.
  if (text.size() != from + bytes) return false;
  out->samples.assign(text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  return true;
}

std::vector<unsigned char> ppm_of_rgb(int width, int height, const std::vector<unsigned char>& rgb) {
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<unsigned char> out(head.begin(), head.end());
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

namespace {

// Codes least significant bit first, cut into data sub-blocks.
struct CodeWriter {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  // Codes 4, 1 and 5 of 3 bits each build up to 0x14C: byte 0x4C goes out and one bit, 1, waits
  // for flush.
  void put(int code, int size) {
    bits |= static_cast<std::uint32_t>(code) << count;
    count += size;
    while (count >= 8) {
      bytes.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  void flush() {
    if (count > 0) bytes.push_back(static_cast<std::uint8_t>(bits));
    count = 0;
    bits = 0;
  }
};

void put16(std::vector<unsigned char>* out, int value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

int table_bits(std::size_t bytes) {
  // The field value n stands for 2 << n entries of 3 bytes: 12 bytes give 1, meaning 4 entries.
  // Tables are not padded, so other lengths would not match the field.
  int bits = 0;
  while ((std::size_t{2} << bits) * 3 < bytes) ++bits;
  return bits;
}

}  // namespace

std::vector<unsigned char> make_gif(const GifParts& parts) {
  std::vector<unsigned char> out(parts.signature, parts.signature + 6);
  put16(&out, parts.screen_width != 0 ? parts.screen_width : parts.width);
  put16(&out, parts.screen_height != 0 ? parts.screen_height : parts.height);
  out.push_back(parts.global_table.empty()
                    ? 0
                    : static_cast<unsigned char>(0x80 | table_bits(parts.global_table.size())));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), parts.global_table.begin(), parts.global_table.end());
  if (parts.control) {
    // The flags go in unchanged, so the transparent index takes effect only if the caller sets its
    // bit in control_flags.
    out.insert(out.end(), {0x21, 0xF9, 4, parts.control_flags, 0, 0, parts.transparent, 0});
  }
  if (parts.image) {
    out.push_back(0x2C);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, parts.width);
    put16(&out, parts.height);
    // Only the flag is set; the indices are written as given, so the caller must supply the rows
    // in interlaced order.
    unsigned char packed = parts.interlaced ? 0x40 : 0;
    if (!parts.local_table.empty()) packed |= static_cast<unsigned char>(0x80 | table_bits(parts.local_table.size()));
    out.push_back(packed);
    out.insert(out.end(), parts.local_table.begin(), parts.local_table.end());
    // Literal codes only, with a clear code before the table would make
    // the codes one bit longer: what an encoder that does not compress
    // writes.
    const int s = parts.minimum_code_size;
    const int clear = 1 << s;
    const int size = s + 1;
    CodeWriter codes;
    codes.put(clear, size);
    int since_clear = 0;
    for (std::uint8_t index : parts.indices) {
      // With s = 2, codes 4 and 5 are reserved and a decoder adds entries from 6. Clearing after 2
      // literals leaves only entry 6 added, so codes stay 3 bits wide.
      if (since_clear == clear - 2) {
        codes.put(clear, size);
        since_clear = 0;
      }
      // An index must be below the clear code; a larger one would read as a control code or spill
      // into the next code's bits.
      codes.put(index, size);
      ++since_clear;
    }
    codes.put(clear + 1, size);
    codes.flush();
    out.push_back(static_cast<unsigned char>(s));
    // A length byte can state at most 255, so 300 bytes become blocks of 255 and 45; the zero
    // length after the loop ends the data.
    for (std::size_t at = 0; at < codes.bytes.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, codes.bytes.size() - at);
      out.push_back(static_cast<unsigned char>(n));
      out.insert(out.end(), codes.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 codes.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace codec_test
