// The images the codec tests decode, written at test time by a Python
// script (PIL and cjpeg) into a folder of this process, and the helpers
// that run the reference tools over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// The folder of fixtures, made at the first call and removed at exit; the
// test fails (empty text) when the script cannot run.
const std::string& fixture_dir();
// The fixtures whose names end in `suffix` (".jpg", ".gif"), sorted.
std::vector<std::string> fixtures(const std::string& suffix);
// A fresh file name inside the fixture folder.
std::string scratch_path(const std::string& name);

std::vector<unsigned char> read_file(const std::string& name);
void write_file(const std::string& name, const std::vector<unsigned char>& bytes);
// The command's standard output; *ok when it ran and exited 0.
std::string command_output(const std::string& command, bool* ok);

// A binary PNM (P5 grey or P6 colour) as djpeg writes it.
struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<unsigned char> samples;
};
bool parse_pnm(const std::string& text, Pnm* out);
std::vector<unsigned char> ppm_of_rgb(int width, int height, const std::vector<unsigned char>& rgb);

// A GIF stream assembled from its parts, for the decoder's edge cases.
struct GifParts {
  const char* signature = "GIF89a";
  int screen_width = 0;  // 0: the image's
  int screen_height = 0;
  std::vector<std::uint8_t> global_table;  // 3 bytes an entry, a power of two entries
  bool control = false;                    // a graphic control extension
  std::uint8_t control_flags = 0;
  std::uint8_t transparent = 0;
  bool image = true;
  int width = 1;
  int height = 1;
  bool interlaced = false;
  std::vector<std::uint8_t> local_table;
  int minimum_code_size = 2;
  std::vector<std::uint8_t> indices;  // encoded as literal codes
};
std::vector<unsigned char> make_gif(const GifParts& parts);

}  // namespace codec_test
