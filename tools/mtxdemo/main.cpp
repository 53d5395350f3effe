// mtxdemo pyramid IMG [OUTDIR]: a 2-D int16 pyramid of the grey levels of
// a JPEG photograph, in a matrix kind whose opener keeps the image in
// memory. Level-0 nodes are fetched from the image, every coarser node is
// the average of its four children, computed by its cal program. Every
// node is read through get_matrix_node_channel; the program prints the
// node states, the token counts and a dump of the root's corner, and
// writes each level as a PGM picture (levelN.pgm in OUTDIR).
#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "matrix/codec/jpeg_codec.h"
#include "matrix/core/matrix.h"
#include "matrix/types/descriptors.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Halving 2048 x 1024 three times gives a root level of 256 x 128, which fits in a single block.
constexpr int kLevels = 4;
// Blocks are 1 << 8 = 256 elements on a side.
constexpr int kBlockBits = 8;

struct image {
  int width = 0;
  int height = 0;
  std::vector<std::int16_t> grey;
};

// Lives on main's stack and is shared with the task and the matrix callbacks. status starts as
// failure, and finished ends main's loop.
struct demo {
  image picture;
  std::string out_dir = ".";
  matrix* m = nullptr;
  bool finished = false;
  int status = 1;
};

// The opener and the read callback take no argument of ours, so they find the picture here. It
// must be set before the matrix is opened.
demo* g_demo = nullptr;

// Level-0 data: the node's block of the image.
std::int32_t read_from_image(matrix_token* t) {
  const image& img = g_demo->picture;
  // Held from the allocation until the new block is in the node; both ways out must release it.
  i_lock_task(matrix_lock);
  matrix_node* node = t->node;
  matrix* m = node->owner;
  void* block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, node->code, nullptr);
  if (block == nullptr) {
    i_unlock_task(matrix_lock, "read_from_image");
    return -1;
  }
  std::int32_t w = vec_size(block, 0), h = vec_size(block, 1);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // code[1] and code[2] are the block's x and y in the picture. For the node at (256, 512),
      // element x = 3, y = 1 is pixel 513 * 2048 + 259 = 1050883.
      std::int16_t v = img.grey[static_cast<std::size_t>((node->code[2] + y) * img.width + node->code[1] + x)];
      std::memcpy(vec_data(block) + 2 * (static_cast<std::int64_t>(y) * w + x), &v, 2);
    }
  // A node that already holds a block in this channel gives it up before the pointer is
  // overwritten.
  if (node->channels[1].block != nullptr) mx_type_int16_v.free(&mx_type_int16_v, node->channels[1].block);
  node->channels[1].block = block;
  i_unlock_task(matrix_lock, "read_from_image");
  return 0;
}

// Every coarser node has the children that lie inside the picture.
void all_children(matrix_token* t, int kind) {
  matrix_node* node = t->node;
  matrix* m = node->owner;
  // Level 0 is filled from the picture and has no children to add.
  if (kind != 1 || node->code[0] <= 0) return;
  for (int k = 0; k < 4; ++k) {
    dim_code* child = get_dim_code_from_index(m, node->code, k);
    // Coordinates are compared with the level-0 size. The unsigned cast turns a negative one into
    // a huge value, so one test covers both ends.
    if (static_cast<std::uint64_t>(child[1]) < m->pixel_sizes[0] && static_cast<std::uint64_t>(child[2]) < m->pixel_sizes[1])
      _insert_dim_code_index(node, child, 0);
    // The dim code is ours to free, whether or not the child was inserted.
    free_dim_code(child);
  }
}

// Describes the matrix step by step: parameters, block and pixel sizes, channels, then the cal
// programs. The mode is set after all of them, because run() starts reading once it leaves
// kMatrixOpening. The queue item is the opener token itself, so it is freed last.
void in_memory_opener(queue_node* item) {
  auto* opener = reinterpret_cast<matrix_token*>(item);
  matrix* m = opener->item_matrix;
  const image& img = g_demo->picture;
  matrix_param p{};
  // Channel 1 carries the grey levels; the demo neither fills nor reads channel 0.
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamLevels] = kLevels;
  p.word[kParamReadFile] = reinterpret_cast<std::uintptr_t>(&read_from_image);
  p.word[kParamNewToken] = reinterpret_cast<std::uintptr_t>(&all_children);
  set_matrix_param(m, &p);
  for (int i = 0; i < 2; ++i) {
    set_matrix_block_size(m, i, kBlockBits);
    set_matrix_dim_divide(m, i, 1);
  }
  set_matrix_pixel_size(m, 0, static_cast<std::uint64_t>(img.width));
  set_matrix_pixel_size(m, 1, static_cast<std::uint64_t>(img.height));
  std::int16_t zero = 0;
  for (int c = 0; c < 2; ++c) {
    matrix_channel_info info{&mx_type_int16_v, 0, &zero, 0};
    set_matrix_channel_info(m, c, &info);
  }
  {
    GcScope scope("opener programs");
    // The fetch of the finest level loads from the image; the coarser
    // levels average their children.
    qn_sexp* fetch = sexp_commands(&utf8_cm, "([mxFinish normal-jump-status=\"MS_OK\" err-jump-status=\"MS_LOADING_ERR_1\"])",
                                   " (mxLoad)", nullptr);
    qn_sexp* parent = sexp_commands(&utf8_cm, "([mxFinish normal-jump-status=\"MS_OK\" err-jump-status=\"MS_PROCESS_ERR_1\"])",
                                    " (mxSet 1 ([mxThinnedOut type=\"avarage\"] ([mxCH type=\"children\"] 1)))", nullptr);
    set_matrix_cal(m, 5, fetch);
    set_matrix_cal(m, 3, parent);
    set_matrix_cal(m, 4, parent);
  }
  set_matrix_mode(m, kMatrixOpen);
  d_f_ree(item);
}

bool write_pgm(const std::string& path, int w, int h, const std::vector<std::int16_t>& pixels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  // The header promises 8-bit samples, so values outside 0-255 are clamped to the nearest end.
  for (std::int16_t v : pixels) std::fputc(v < 0 ? 0 : (v > 255 ? 255 : v), f);
  // Buffered bytes may reach the disk only at the close, so its result decides success.
  return std::fclose(f) == 0;
}

// Brings up the language and matrix layers, waits for the opener, reads the pyramid level by level
// from the finest, dumps part of the root and closes the matrix. It runs as a task because it
// sleeps while the opener works.
void run(void* argument) {
  auto* d = static_cast<demo*>(argument);
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  static char prog[] = "mtxdemo";
  static char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_interpreter();
  init_matrix();
  static const l_char kKey[] = {'e', 'a', 'r', 't', 'h', 0};
  d->m = open_matrix(nullptr, nullptr, kKey, in_memory_opener, nullptr);
  matrix* m = d->m;
  while (m->mode == kMatrixOpening) sleep_sec(1);
  std::printf("matrix: %d levels, %llu x %llu, child bit field %d byte(s)\n", m->total_levels,
              static_cast<unsigned long long>(m->pixel_sizes[0]), static_cast<unsigned long long>(m->pixel_sizes[1]),
              m->child_bits_size);
  // Indexed by node state, so a state must lie in 0-6.
  int states[7] = {};
  for (int level = 0; level < m->total_levels; ++level) {
    int w = static_cast<int>(m->level_sizes[level][0]), h = static_cast<int>(m->level_sizes[level][1]);
    // Starts zeroed, so a node that cannot be read leaves a black square in the picture.
    std::vector<std::int16_t> pixels(static_cast<std::size_t>(w) * h);
    int nodes = 0;
    // Node coordinates stay in level-0 pixels, so the step doubles with each level: 256 at level
    // 0, 512 at level 1 and 2048 at level 3.
    int span = kBlockBits + level;
    for (std::uint64_t y = 0; y < m->pixel_sizes[1]; y += std::uint64_t{1} << span) {
      for (std::uint64_t x = 0; x < m->pixel_sizes[0]; x += std::uint64_t{1} << span) {
        dim_code code[3] = {level, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
        int r;
        matrix_node* node = nullptr;
        void* block = get_matrix_node_channel(&r, &node, m, code, 1, 0, 0, nullptr);
        if (block == nullptr) {
          std::printf("level %d node (%llu %llu): result %d\n", level, static_cast<unsigned long long>(x),
                      static_cast<unsigned long long>(y), r);
          continue;
        }
        ++nodes;
        ++states[node->state];
        std::int32_t bw = vec_size(block, 0), bh = vec_size(block, 1);
        // Turns level-0 coordinates into this level's own: at level 1 the node at x = 512 starts
        // in column 256.
        std::int64_t x0 = static_cast<std::int64_t>(x >> level), y0 = static_cast<std::int64_t>(y >> level);
        // Copied row by row, since a row of the picture is usually wider than a row of the block;
        // elements take 2 bytes.
        for (std::int32_t j = 0; j < bh; ++j)
          std::memcpy(&pixels[static_cast<std::size_t>((y0 + j) * w + x0)], vec_data(block) + 2 * std::int64_t{j} * bw,
                      2 * static_cast<std::size_t>(bw));
        // A successful read leaves both the channel and the node locked. Both are released once
        // the block has been copied, and the block is not touched afterwards.
        matrix_node_channel_unlock(node, 0);
        unlock_node(node, nullptr);
      }
    }
    std::string path = d->out_dir + "/level" + std::to_string(level) + ".pgm";
    bool written = write_pgm(path, w, h, pixels);
    std::printf("level %d: %d x %d, %d nodes read%s\n", level, w, h, nodes, written ? "" : " (PGM not written)");
  }
  std::printf("node states:");
  for (int s = 0; s < 7; ++s) std::printf(" %d:%d", s, states[s]);
  std::printf("\ntokens of the matrix: %d, live tokens: %d, nodes in the table: %d\n", m->token_count,
              live_token_count(), m->node_count);
  // 8 x 4 elements of the root from (120, 60), across the Mediterranean.
  dim_code root[3] = {m->total_levels - 1, 0, 0};
  int r;
  matrix_node* node = nullptr;
  void* block = get_matrix_node_channel(&r, &node, m, root, 1, 0, 0, nullptr);
  if (block != nullptr) {
    std::int32_t sizes[2] = {8, 4};
    vector_shape shape{2, sizes, nullptr, nullptr};
    void* corner = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    // A row of 8 int16 elements is 16 bytes. In the 256-wide root, row 0 of the corner starts at
    // byte 2 * (60 * 256 + 120) = 30960.
    for (int j = 0; j < 4; ++j)
      std::memcpy(vec_data(corner) + 16 * j, vec_data(block) + 2 * ((60 + std::int64_t{j}) * vec_size(block, 0) + 120), 16);
    matrix_string_buffer out{};
    mx_type_int16_v.print(&mx_type_int16_v, &out, corner, nullptr);
    // The printed text comes as a chain of pieces, which is freed as a whole below.
    for (matrix_string_piece* p = out.first; p != nullptr; p = p->next) std::fputs(p->text, stdout);
    std::printf("\n");
    free_matrix_string_buffer(&out);
    mx_type_int16_v.free(&mx_type_int16_v, corner);
    matrix_node_channel_unlock(node, 0);
    unlock_node(node, nullptr);
  }
  close_all_matrix();
  std::printf("closed; nodes left in the table: %d\n", m->node_count);
  // A full pyramid has 32 + 8 + 2 + 1 = 43 nodes: 8 x 4 blocks at level 0, then 4 x 2, 2 x 1 and
  // the root. The number depends on the picture size checked in main, kLevels and kBlockBits.
  d->status = states[kNodeOk] == 43 ? 0 : 1;
  // Set last, because main may leave its loop and return as soon as it sees this.
  d->finished = true;
}

bool load_picture(const char* path, image* img) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  int w = 0, h = 0;
  unsigned char* rgb = jpeg_uncompress(&w, &h, bytes.data(), bytes.size());
  if (rgb == nullptr) return false;
  img->width = w;
  img->height = h;
  img->grey.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t k = 0; k < img->grey.size(); ++k) {
    // Decoded pixels take 4 bytes each, of which the fourth is ignored.
    const unsigned char* p = rgb + 4 * k;
    // The weights add up to 1000, so the result stays within 0-255: (200, 100, 50) gives 124200 /
    // 1000 = 124.
    img->grey[k] = static_cast<std::int16_t>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
  }
  std::free(rgb);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "pyramid") != 0) {
    std::fprintf(stderr, "usage: mtxdemo pyramid IMG [OUTDIR]\n");
    return 2;
  }
  demo d;
  if (argc > 3) d.out_dir = argv[3];
  if (!load_picture(argv[2], &d.picture)) {
    std::fprintf(stderr, "mtxdemo: cannot read the JPEG picture %s\n", argv[2]);
    return 1;
  }
  // The node count checked at the end of run() and the position of the dumped corner hold for this
  // size.
  if (d.picture.width != 2048 || d.picture.height != 1024) {
    std::fprintf(stderr, "mtxdemo: the pyramid expects a 2048 x 1024 picture\n");
    return 1;
  }
  g_demo = &d;
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &d, 3, "mtxdemo");
  // Gives up after 600 seconds; finished is then still false and the exit code is 1.
  loop.run_until([&] { return d.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  std::fflush(stdout);
  return d.finished ? d.status : 1;
}
