// rastercheck DIR cr|r64 OUT.ppm: decodes the world raster that
// server/catalogue/rasters.py wrote into the catalogue folder DIR, level
// by level from the root down, with the client's own tile decoders (CR
// nodes against their decoded parent), and writes level 0 as a PPM
// picture; the test compares it with the photograph.
#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2048, kHeight = 1024, kLevels = 4, kBlock = 256, kSub = 64;

struct job {
  std::string dir, kind, out;
  // Starts as failure, so an early return or an output that can't be opened still exits with 1.
  int status = 1;
  bool finished = false;
};

bool read_all(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

qn_sexp* num(std::int64_t v) { return get_integer(v, nullptr); }

// The level's cells, block by block.
using level_cells = std::vector<std::uint32_t>;

// Both sides are row by row, but with different widths. With lw 512 and a 256-wide block at x0
// 256, y0 0, its cell i 3, j 1 moves from data[259] to cell 1 * 512 + 256 + 3 = 771.
void put_block(level_cells* cells, int lw, int x0, int y0, void* block) {
  const int bw = vec_size(block, 0), bh = vec_size(block, 1);
  const auto* data = reinterpret_cast<const std::uint32_t*>(vec_data(block));
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) (*cells)[static_cast<std::size_t>(y0 + j) * lw + x0 + i] = data[i + bw * j];
}

// The parent block of the node at level-L block (bx, by): the parent's
// 256 x 256 block containing (bx / 2, by / 2), copied out.
void* parent_block(const level_cells& parent, int pw, int ph, int x0, int y0) {
  // Halving gives the position one level up, and the mask rounds it down to a block corner, which
  // needs kBlock to be a power of two: x0 768 becomes 384, then 256.
  const int px0 = (x0 / 2) & ~(kBlock - 1), py0 = (y0 / 2) & ~(kBlock - 1);
  // Clipped at the parent's edge: the root is 256 x 128, so its block is 128 high. The caller
  // frees the returned block.
  const int bw = std::min(kBlock, pw - px0), bh = std::min(kBlock, ph - py0);
  const std::int32_t sizes[2] = {bw, bh};
  vector_shape shape{2, sizes, nullptr, nullptr};
  void* block = mx_type_uint32_v.alloc(&mx_type_uint32_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
  auto* data = reinterpret_cast<std::uint32_t*>(vec_data(block));
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) data[i + bw * j] = parent[static_cast<std::size_t>(py0 + j) * pw + px0 + i];
  return block;
}

bool decode(job* j, level_cells* level0) {
  level_cells parent;
  int pw = 0, ph = 0;
  // Coarsest level first, because a CR node is decoded against cells of the level above it, which
  // must be complete by then.
  for (int level = kLevels - 1; level >= 0; --level) {
    const int lw = kWidth >> level, lh = kHeight >> level;
    level_cells cells(static_cast<std::size_t>(lw) * lh, kNoColourCell);
    for (int y0 = 0; y0 < lh; y0 += kBlock)
      for (int x0 = 0; x0 < lw; x0 += kBlock) {
        GcScope scope("rastercheck node");
        const int bw = std::min(kBlock, lw - x0), bh = std::min(kBlock, lh - y0);
        void* block = nullptr;
        if (j->kind == "r64") {
          std::string bytes;
          if (!read_all(j->dir + "/world/earth-r64.r64.d/" + std::to_string(level) + "/" + std::to_string(x0) + "_" +
                            std::to_string(y0) + ".rgb",
                        &bytes))
            return false;
          block = uncompress_r64(list(num(bw), num(bh), n_get_string("P"),
                                      get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()))),
                                 kAllocDebug);
        } else {
          // The request's sub-tiles and positions, in the client's order.
          qn_sexp* tiles = nullptr;
          qn_sexp* positions = nullptr;
          for (int cx = 0; cx < kBlock; cx += kSub)
            for (int cy = 0; cy < kBlock; cy += kSub) {
              // Sub-tiles outside a clipped block are skipped: at the root bh is 128, so cy 128
              // and 192 are passed over.
              if (x0 + cx >= x0 + bw || y0 + cy >= y0 + bh) continue;
              std::string bytes;
              // The result is not tested: a file that can't be opened leaves bytes empty and goes
              // into the list as a zero-length raw, so tiles and positions stay paired.
              read_all(j->dir + "/world/earth-cr.cr.d/" + std::to_string(level) + "/" + std::to_string(x0 + cx) + "_" +
                           std::to_string(y0 + cy) + ".t",
                       &bytes);
              // cons puts new items in front, so both lists run backwards from the loop order, the
              // last sub-tile first. They must be built in step, since entries match by place.
              tiles = cons(get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size())), tiles);
              positions = cons(list(num(cx), num(cy), num(x0 + cx), num(y0 + cy)), positions);
            }
          // The root has no level above it and is decoded with a null parent.
          void* up = level == kLevels - 1 ? nullptr : parent_block(parent, pw, ph, x0, y0);
          block = uncompress_cr(up, List(num(bw), num(bh), positions, tiles, kListEnd), kAllocDebug);
          if (up != nullptr) mxt_free_data(nullptr, up);
        }
        if (block == nullptr) return false;
        put_block(&cells, lw, x0, y0, block);
        mxt_free_data(nullptr, block);
      }
    // The finished level becomes the parent of the next one, and its width and height must move
    // with it because parent_block indexes by them. After level 0 the same swap leaves the picture
    // in parent.
    parent.swap(cells);
    pw = lw;
    ph = lh;
  }
  level0->swap(parent);
  return true;
}

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  level_cells cells;
  if (!decode(j, &cells)) {
    std::fprintf(stderr, "rastercheck: the %s raster in %s does not decode\n", j->kind.c_str(), j->dir.c_str());
  } else {
    FILE* f = std::fopen(j->out.c_str(), "wb");
    if (f != nullptr) {
      std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
      for (std::uint32_t c : cells) {
        // The three colours sit in ten-bit steps from bit 0, red lowest. The shifts by 2, 12 and
        // 22 drop the two low bits of each, so 1023 becomes 255.
        const unsigned char rgb[3] = {static_cast<unsigned char>((c >> 2) & 0xFF), static_cast<unsigned char>((c >> 12) & 0xFF),
                                      static_cast<unsigned char>((c >> 22) & 0xFF)};
        std::fwrite(rgb, 1, 3, f);
      }
      // Buffered output may fail as late as the close, so success is decided here.
      j->status = std::fclose(f) == 0 ? 0 : 1;
    }
  }
  // Set last, on failure too, since main's loop waits for it and then reads status.
  j->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "cr") != 0 && std::strcmp(argv[2], "r64") != 0)) {
    std::fprintf(stderr, "usage: rastercheck DIR cr|r64 OUT.ppm\n");
    return 2;
  }
  job j{argv[1], argv[2], argv[3]};
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &j, 3, "rastercheck");
  // Gives up after 300 seconds, and main then returns 1.
  loop.run_until([&] { return j.finished; }, static_cast<platform::Nanos>(300 * 1e9));
  return j.finished ? j.status : 1;
}
