// mtxtool: matrix files in the disk cache folder.
//
// roundtrip DIR [IMG]: a 1024 x 1024 matrix of two channels (RGB from the
// left half of the photograph, int16 grey levels), every level of it, is
// written into the matrix file of cache file id 47 under DIR; a new
// process then opens the file, reads every node through the matrix's fetch
// program (mxLoad, the matrix file's read_file) and compares each block
// byte for byte with the one computed again from the picture.
//
// crash DIR: one round of the crash loop. The file of cache file id 48 is
// opened (a file discarded because its open flag was set is reported with
// -123 and made again), every node found in it is compared with the bytes
// it was written with (a function of its dim code), then more nodes are
// written and the file closed. Under KELDAR_STORE_KILL_AT_WRITE=N the
// process is stopped at its Nth store write; the next round must find
// the file discarded or whole.
#include "tools/mtxtool/runtime_up.h"

#include "lang/heap/gc.h"
#include "matrix/codec/jpeg_codec.h"
#include "matrix/core/matrix.h"
#include "matrix/file/mx_file.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/rgb.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "store/control/cache_folder.h"
#include "store/rcache/rs_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kSide = 1024;
constexpr int kBlockBits = 8;

struct picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

bool load_picture(const char* path, picture* p) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  unsigned char* rgba = jpeg_uncompress(&p->width, &p->height, bytes.data(), bytes.size());
  if (rgba == nullptr) return false;
  p->rgba.assign(rgba, rgba + 4 * static_cast<std::size_t>(p->width) * p->height);
  std::free(rgba);
  return p->width >= kSide && p->height >= kSide;
}

// ---- The matrix kind of the tool ----

struct tool_kind {
  std::uint32_t options = 0;
  int open_result = 0;
};
tool_kind g_kind;

void shape_matrix(matrix* m) {
  matrix_param p{};
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamOptions] = g_kind.options;
  set_matrix_param(m, &p);
  for (int i = 0; i < 2; ++i) {
    set_matrix_block_size(m, i, kBlockBits);
    set_matrix_dim_divide(m, i, 1);
    set_matrix_pixel_size(m, i, kSide);
  }
  std::uint32_t black = 0;
  std::int16_t zero = 0;
  matrix_channel_info rgb{&mx_type_RGB_v, kChannelSaved, &black, 0};
  matrix_channel_info grey{&mx_type_int16_v, kChannelSaved, &zero, 0};
  set_matrix_channel_info(m, 0, &rgb);
  set_matrix_channel_info(m, 1, &grey);
}

// Opens the matrix's file, or makes a new one when it is missing or was
// discarded; then every node is fetched from the file.
void file_opener(queue_node* item) {
  auto* opener = reinterpret_cast<matrix_token*>(item);
  matrix* m = opener->item_matrix;
  g_kind.open_result = load_matrix_header(m, O_RDWR);
  if (g_kind.open_result != 0) {
    if (m->channel_count == 0) shape_matrix(m);
    if (save_matrix_header(m) != 0) std::fprintf(stderr, "mtxtool: the matrix file cannot be made\n");
  }
  matrix_param p{};
  p.word[kParamReadFile] = reinterpret_cast<std::uintptr_t>(&matrix_standard_read_file);
  p.word[kParamWriteFile] = reinterpret_cast<std::uintptr_t>(&matrix_standard_write_file);
  set_matrix_param(m, &p);
  {
    GcScope scope("mtxtool opener");
    qn_sexp* fetch = sexp_commands(&utf8_cm, "([mxFinish normal-jump-status=\"MS_OK\" err-jump-status=\"MS_LOADING_ERR_1\"])",
                                   " (mxLoad)", nullptr);
    for (int slot = 3; slot <= 5; ++slot) set_matrix_cal(m, slot, fetch);
  }
  set_matrix_mode(m, kMatrixOpen);
  d_f_ree(item);
}

matrix* open_tool_matrix(std::uint32_t file_id, std::uint32_t options) {
  g_kind.options = options;
  const std::string path = get_filepath_from_file_id(file_id, ".mtx");
  l_char* name = nl_copy_str(&utf8_cm, path.c_str());
  static const l_char kKey[] = {'m', 't', 'x', 't', 'o', 'o', 'l', 0};
  matrix* m = open_matrix(nullptr, name, kKey, file_opener, nullptr);
  d_f_ree(name);
  while (m->mode == kMatrixOpening) sleep_sec(1);
  return m;
}

void close_tool_matrix(matrix* m) {
  close_matrix_file(m);
  close_matrix(m);
}

// A node built outside the table, for writing.
struct loose_node {
  matrix_node node{};
  matrix_node_channel channels[2]{};
  std::vector<std::uint8_t> bits;
  dim_code code[3];
};

// Every node of the matrix: level, x and y in level-0 coordinates.
std::vector<std::vector<dim_code>> all_codes(matrix* m) {
  std::vector<std::vector<dim_code>> codes;
  for (int level = 0; level < m->total_levels; ++level) {
    const auto w = static_cast<std::int64_t>(m->level_sizes[level][0]);
    const auto h = static_cast<std::int64_t>(m->level_sizes[level][1]);
    for (std::int64_t y = 0; y < h; y += 1 << kBlockBits)
      for (std::int64_t x = 0; x < w; x += 1 << kBlockBits) codes.push_back({level, x << level, y << level});
  }
  return codes;
}

// The blocks of a node: from the picture (subsampled at coarser levels),
// or, without one, a pattern of the dim code.
void fill_blocks(matrix* m, const dim_code* code, const picture* pic, void* rgb, void* grey) {
  const std::int32_t bw = vec_size(rgb, 0), bh = vec_size(rgb, 1);
  const std::int64_t level = code[0];
  const std::int64_t sx = code[1] >> level, sy = code[2] >> level;
  for (std::int32_t j = 0; j < bh; ++j)
    for (std::int32_t i = 0; i < bw; ++i) {
      unsigned char px[4];
      if (pic != nullptr) {
        const std::int64_t x = (sx + i) << level, y = (sy + j) << level;
        std::memcpy(px, &pic->rgba[4 * static_cast<std::size_t>(y * pic->width + x)], 4);
      } else {
        const std::uint64_t v = static_cast<std::uint64_t>((level * 7919 + sx * 31 + sy * 17 + i * 3 + j * 5) * 2654435761u);
        std::memcpy(px, &v, 3);
      }
      const std::size_t k = static_cast<std::size_t>(j) * bw + i;
      // An RGB element: red in bits 24-31, green 16-23, blue 8-15.
      const std::uint32_t word = (std::uint32_t{px[0]} << 24) | (std::uint32_t{px[1]} << 16) | (std::uint32_t{px[2]} << 8);
      std::memcpy(vec_data(rgb) + 4 * k, &word, 4);
      const auto g = static_cast<std::int16_t>((299 * px[0] + 587 * px[1] + 114 * px[2]) / 1000 - 7 * (i & 1));
      std::memcpy(vec_data(grey) + 2 * k, &g, 2);
    }
  (void)m;
}

int write_nodes(matrix* m, const std::vector<std::vector<dim_code>>& codes, const picture* pic) {
  int written = 0;
  for (const auto& c : codes) {
    loose_node n;
    std::memcpy(n.code, c.data(), sizeof n.code);
    n.node.owner = m;
    n.node.code = n.code;
    n.node.channels = n.channels;
    if (m->child_bits_size > 0) {
      n.bits.assign(static_cast<std::size_t>(m->child_bits_size), 0);
      n.node.child_bits = n.bits.data();
      n.node.bits_size = m->child_bits_size;
    }
    void* rgb = mxt_alloc_vector_by_dim_code(m, &mx_type_RGB_v, kAllocDebug, n.code, nullptr);
    void* grey = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, n.code, nullptr);
    fill_blocks(m, n.code, pic, rgb, grey);
    n.channels[0].block = rgb;
    n.channels[1].block = grey;
    if (save_matrix_node(&n.node) == 0) ++written;
    mx_type_RGB_v.free(&mx_type_RGB_v, rgb);
    mx_type_int16_v.free(&mx_type_int16_v, grey);
  }
  return written;
}

// Reads each node through the node table and compares both channels with
// the blocks computed again. The nodes that differ; found counts those the
// file had.
int verify_nodes(matrix* m, const std::vector<std::vector<dim_code>>& codes, const picture* pic, int* found,
                 bool all_needed) {
  int differ = 0;
  *found = 0;
  for (const auto& c : codes) {
    dim_code code[3] = {c[0], c[1], c[2]};
    void* expected[2] = {mxt_alloc_vector_by_dim_code(m, &mx_type_RGB_v, kAllocDebug, code, nullptr),
                         mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, code, nullptr)};
    fill_blocks(m, code, pic, expected[0], expected[1]);
    const mx_type* types[2] = {&mx_type_RGB_v, &mx_type_int16_v};
    for (int ch = 0; ch < 2; ++ch) {
      int r = 0;
      matrix_node* node = nullptr;
      void* block = get_matrix_node_channel(&r, &node, m, code, ch, 0, 0, nullptr);
      if (block == nullptr) {
        if (all_needed) {
          std::printf("node (%lld %lld %lld) channel %d: not read (%d)\n", static_cast<long long>(code[0]),
                      static_cast<long long>(code[1]), static_cast<long long>(code[2]), ch, r);
          ++differ;
        }
        continue;
      }
      if (ch == 0) ++*found;
      const std::int64_t size = types[ch]->get_size(types[ch], expected[ch]);
      if (types[ch]->get_size(types[ch], block) != size || std::memcmp(block, expected[ch], static_cast<std::size_t>(size)) != 0) {
        std::printf("node (%lld %lld %lld) channel %d: differs\n", static_cast<long long>(code[0]),
                    static_cast<long long>(code[1]), static_cast<long long>(code[2]), ch);
        ++differ;
      }
      matrix_node_channel_unlock(node, 0);
      unlock_node(node, nullptr);
    }
    for (int ch = 0; ch < 2; ++ch) types[ch]->free(types[ch], expected[ch]);
  }
  return differ;
}

void print_header_place(matrix* m) {
  if (start_file_access(m) != 0) return;
  std::uint64_t at = m->file->header_position;
  unsigned char* head = read_filespace64f_header(m->file->db, at);
  if (head != nullptr) {
    const std::uint64_t logical = (static_cast<std::uint64_t>(head[8]) << 56) | (static_cast<std::uint64_t>(head[9]) << 48) |
                                  (static_cast<std::uint64_t>(head[10]) << 40) | (static_cast<std::uint64_t>(head[11]) << 32) |
                                  (static_cast<std::uint64_t>(head[12]) << 24) | (static_cast<std::uint64_t>(head[13]) << 16) |
                                  (static_cast<std::uint64_t>(head[14]) << 8) | head[15];
    std::printf("header record 1536 at %llu, %llu bytes with its 4-byte store header: xxd -s %llu -l %llu %s\n",
                static_cast<unsigned long long>(at), static_cast<unsigned long long>(logical - 12),
                static_cast<unsigned long long>(at), static_cast<unsigned long long>(logical - 12), m->file->path.c_str());
    d_f_ree(head);
  }
  finish_file_access(m, 0);
}

int roundtrip_write(const std::string& dir, const char* image, const char* self) {
  picture pic;
  if (!load_picture(image, &pic)) {
    std::fprintf(stderr, "mtxtool: cannot read the JPEG picture %s (1024 x 1024 or larger)\n", image);
    return 1;
  }
  int status = run_tool_task([&] {
    set_rcache_dir_path(dir.c_str(), "");
    matrix* m = open_tool_matrix(47, 0);
    const auto codes = all_codes(m);
    const int written = write_nodes(m, codes, &pic);
    std::printf("written: %d of %zu nodes (%d levels), channels RGB and int16, file %s\n", written, codes.size(),
                m->total_levels, m->file != nullptr ? m->file->path.c_str() : "-");
    print_header_place(m);
    close_tool_matrix(m);
    return written == static_cast<int>(codes.size()) ? 0 : 1;
  }, 300);
  if (status != 0) return status;
  // The reading side in a process of its own.
  std::string verify = "verify";
  std::vector<char*> argv{const_cast<char*>(self), verify.data(), const_cast<char*>(dir.c_str()),
                          const_cast<char*>(image), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
}

int roundtrip_verify(const std::string& dir, const char* image) {
  picture pic;
  if (!load_picture(image, &pic)) return 1;
  return run_tool_task([&] {
    set_rcache_dir_path(dir.c_str(), "");
    matrix* m = open_tool_matrix(47, 0);
    std::printf("new process %d: open %d\n", static_cast<int>(getpid()), g_kind.open_result);
    const auto codes = all_codes(m);
    int found = 0;
    const int differ = verify_nodes(m, codes, &pic, &found, true);
    std::printf("read back: %d of %zu nodes, %d differ\n", found, codes.size(), differ);
    close_tool_matrix(m);
    return differ == 0 && g_kind.open_result == 0 ? 0 : 1;
  }, 300);
}

int crash_round(const std::string& dir) {
  return run_tool_task([&] {
    set_rcache_dir_path(dir.c_str(), "");
    matrix* m = open_tool_matrix(48, kOptionCacheRing);
    if (g_kind.open_result != 0) std::printf("open: %d, a new file made\n", g_kind.open_result);
    else std::printf("open: 0\n");
    const auto codes = all_codes(m);
    int found = 0;
    const int differ = verify_nodes(m, codes, nullptr, &found, false);
    std::printf("served %d nodes, %d differ\n", found, differ);
    const int written = write_nodes(m, codes, nullptr);
    std::printf("written %d nodes\n", written);
    close_tool_matrix(m);
    return differ == 0 ? 0 : 3;
  }, 300);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc >= 3 && command == "roundtrip")
    return roundtrip_write(argv[2], argc > 3 ? argv[3] : "/usr/share/xplanet/images/earth.jpg", argv[0]);
  if (argc >= 4 && command == "verify") return roundtrip_verify(argv[2], argv[3]);
  if (argc >= 3 && command == "crash") return crash_round(argv[2]);
  std::fprintf(stderr, "usage: mtxtool roundtrip DIR [IMG] | mtxtool crash DIR\n");
  return 2;
}
