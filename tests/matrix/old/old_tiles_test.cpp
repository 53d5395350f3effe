// CR and R64 decoding: roots take the tile bytes, lower nodes add the
// unfolded differences to their parent's cells with clamping, damaged,
// foreign and oversized tiles leave cells without colour or are refused,
// and mxUncompressOldFormat answers channel-1 data or error values.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "matrix/codec/jpeg_codec.h"
#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "runtime/charcode/code_manager.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using matrix_test::in_task;
using bytes = std::vector<unsigned char>;

qn_sexp* num(std::int64_t v) { return get_integer(v, nullptr); }
qn_sexp* raw(const bytes& b) { return get_raw(b.data(), static_cast<std::int32_t>(b.size())); }

// An 'n' tile of w x h pixels of one colour and the given biases.
bytes none_tile(int w, int h, unsigned char r, unsigned char g, unsigned char b, bytes bias = {0, 0, 0}) {
  // The head is six bytes: the tag, three biases, and width and height less one, so that 256 still
  // fits in a byte. Three bytes for each pixel follow; a 64 x 64 tile has 6 + 12288 = 12294 bytes.
  bytes t = {'n', bias[0], bias[1], bias[2], static_cast<unsigned char>(w - 1), static_cast<unsigned char>(h - 1)};
  for (int k = 0; k < w * h; ++k) t.insert(t.end(), {r, g, b});
  return t;
}

// The first pair is the tile's place inside the block, the second its position on the level, which
// decides the parent cells it reads.
qn_sexp* position(int cx, int cy, int x, int y) { return list(num(cx), num(cy), num(x), num(y)); }

std::uint32_t cell(void* block, int x, int y) {
  // The first dimension runs fastest: in a block 64 wide, cell (1, 2) is element 1 + 64 * 2 = 129.
  return reinterpret_cast<std::uint32_t*>(vec_data(block))[x + vec_size(block, 0) * y];
}

// Makes a block with the same value in each cell. The caller has to free it with mxt_free_data.
void* parent_of(int w, int h, std::uint32_t value) {
  const std::int32_t sizes[2] = {w, h};
  vector_shape shape{2, sizes, &value, nullptr};
  return mx_type_uint32_v.alloc(&mx_type_uint32_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
}

// With no parent there is nothing to add to, so the tile's bytes become the colours directly.
TEST(OldTiles, RootTakesTheTileBytes) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("root");
    qn_sexp* record = list(num(64), num(64), list(position(0, 0, 0, 0)), list(raw(none_tile(64, 64, 10, 20, 30))));
    void* block = uncompress_cr(nullptr, record, kAllocDebug);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(vec_size(block, 0), 64);
    EXPECT_EQ(cell(block, 0, 0), colour_cell(10, 20, 30));
    // Spells out the packing that colour_cell is expected to give: each 8-bit colour sits two bits
    // up in a field of ten, red lowest, then green, then blue.
    EXPECT_EQ(cell(block, 63, 63), (10u << 2) | (20u << 12) | (30u << 22));
    mxt_free_data(nullptr, block);
  }));
}

TEST(OldTiles, DifferencesAgainstTheParentUnfoldAndClamp) {
  struct Case {
    unsigned char byte;
    unsigned char bias;
    unsigned parent;
    unsigned want;
  };
  // Bytes 32 to 223 stand for themselves, and those outside are stretched by 332 / 32. So 255
  // becomes 224 + (31 x 332) / 32 = 545, and 0 becomes 32 - 332 = -300. The bias, a signed byte,
  // is then subtracted: 40 with bias -20 gives 60, and 100 + 60 = 160.
  const Case cases[] = {
      {40, 0, 100, 140},   {40, 0xEC, 100, 160},  // bias -20
      {255, 0, 0, 255},    {255, 0, 100, 255},    // +545, clamped
      {0, 0, 255, 0},      {0, 0, 200, 0},        // -300, clamped
      {223, 0, 10, 233},   {32, 32, 50, 50},      // unfolded range less the bias
      {16, 0, 200, 66},                           // 32 + (-16 x 332) / 32 = -134
  };
  ASSERT_TRUE(in_task([&] {
    for (const Case& c : cases) {
      GcScope scope("difference");
      // All parent cells are equal, so this test depends on the arithmetic alone and not on which
      // cell is read.
      void* parent = parent_of(256, 256, colour_cell(c.parent, c.parent, 0));
      // The node at level position (64, 0) reads parent cells from (32, 0).
      qn_sexp* record = list(num(64), num(64), list(position(0, 0, 64, 0)),
                             list(raw(none_tile(64, 64, c.byte, c.byte, 0, {c.bias, 0, 0}))));
      void* block = uncompress_cr(parent, record, kAllocDebug);
      ASSERT_NE(block, nullptr);
      const std::uint32_t v = cell(block, 5, 7);
      EXPECT_EQ((v >> 2) & 0xFF, c.want) << int(c.byte) << " bias " << int(static_cast<signed char>(c.bias));
      // Green has the same byte and parent value as red but no bias, so it shows that a bias acts
      // on its own colour only. For byte 32 with bias 32 and parent 50, red stays 50 while green
      // becomes 82.
      const unsigned green = std::min(255, std::max(0, int(c.parent) + (c.byte >= 224 ? 224 + ((c.byte - 224) * 332) / 32
                                                                   : c.byte < 32 ? 32 + ((c.byte - 32) * 332) / 32 : c.byte)));
      EXPECT_EQ((v >> 12) & 0xFF, green);
      mxt_free_data(nullptr, block);
      mxt_free_data(nullptr, parent);
    }
  }));
}

TEST(OldTiles, ParentCellsAreReadAtHalfTheLevelPosition) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("parent position");
    void* parent = parent_of(256, 256, kNoColourCell);
    // Each parent cell gets its own x as red and its own y as green, so the decoded colour tells
    // which cell was read.
    auto* p = reinterpret_cast<std::uint32_t*>(vec_data(parent));
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) p[x + 256 * y] = colour_cell(x & 0xFF, y & 0xFF, 0);
    // Sub-tile at level position (300, 10): parent cell ((300 + i) / 2 mod 256, (10 + j) / 2).
    qn_sexp* record = list(num(64), num(64), list(position(0, 0, 300, 10)), list(raw(none_tile(64, 64, 100, 100, 100))));
    void* block = uncompress_cr(parent, record, kAllocDebug);
    ASSERT_NE(block, nullptr);
    // Difference byte 100 adds 100 to the parent's red (150 + 3 = 153 at i = 6) and green (5 + 3 at j = 6).
    const std::uint32_t v = cell(block, 6, 6);
    // Red is 153 + 100 = 253, just under the clamp, and green is 8 + 100 = 108. The parent's blue
    // is 0, so blue is the difference alone.
    EXPECT_EQ((v >> 2) & 0xFF, std::uint32_t(((300 + 6) / 2) % 256 + 100 > 255 ? 255 : ((300 + 6) / 2) % 256 + 100));
    EXPECT_EQ((v >> 12) & 0xFF, std::uint32_t((10 + 6) / 2 + 100));
    EXPECT_EQ((v >> 22) & 0xFF, 100u);
    mxt_free_data(nullptr, block);
    mxt_free_data(nullptr, parent);
  }));
}

// A tile that cannot be used costs only its own area: the block is still returned, and the good
// tile beside it is decoded.
TEST(OldTiles, ForeignShortAndMissingTilesLeaveTheirAreaWithoutColour) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("damaged");
    bytes foreign = none_tile(64, 64, 9, 9, 9);
    // Only the tag changes; the length and the pixels are still those of a good tile.
    foreign[0] = 'x';
    bytes cut = none_tile(64, 64, 7, 7, 7);
    // One byte short of the 12294 that the head calls for, which is enough to lose the whole tile
    // and not just its last pixel.
    cut.resize(cut.size() - 1);
    // Five bytes are less than the six-byte head, so the height is not there to be read.
    const bytes tiny = {'n', 0, 0, 0, 5};
    qn_sexp* positions = list(position(0, 0, 0, 0), position(64, 0, 64, 0), position(128, 0, 128, 0),
                              position(192, 0, 192, 0), position(0, 64, 0, 64));
    // The last item is a number and not raw bytes; it belongs to the area that starts at (0, 64).
    qn_sexp* tiles = list(raw(none_tile(64, 64, 1, 2, 3)), raw(foreign), raw(cut), raw(tiny), num(5));
    void* block = uncompress_cr(nullptr, list(num(256), num(128), positions, tiles), kAllocDebug);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(cell(block, 10, 10), colour_cell(1, 2, 3));
    // The columns include both sides of the borders between the bad tiles, so a tile that wrote
    // even its first or last column would be noticed.
    for (int x : {64, 100, 127, 128, 191, 192, 255}) EXPECT_EQ(cell(block, x, 5), kNoColourCell) << x;
    EXPECT_EQ(cell(block, 10, 100), kNoColourCell);
    // A broken JPEG payload and a cut one give no tile either.
    bytes jpeg_tile = {'j', 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xE0, 1, 2};
    // The payload starts with JPEG marker bytes but ends before any image data, so the decoder has
    // to fail without failing the block.
    void* broken = uncompress_cr(nullptr, list(num(64), num(64), list(position(0, 0, 0, 0)), list(raw(jpeg_tile))), kAllocDebug);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(cell(broken, 0, 0), kNoColourCell);
    mxt_free_data(nullptr, broken);
    mxt_free_data(nullptr, block);
  }));
}

TEST(OldTiles, JpegTilesDecodeAndTilesPastTheBlockEdgeAreCut) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("jpeg");
    // The compressor is given four bytes for each pixel, of which the fourth stays 0.
    std::vector<unsigned char> rgbx(64 * 64 * 4);
    for (int k = 0; k < 64 * 64; ++k) {
      rgbx[4 * k] = 200;
      rgbx[4 * k + 1] = 120;
      rgbx[4 * k + 2] = 40;
    }
    std::size_t n = 0;
    unsigned char* stream = jpeg_compress(&n, rgbx.data(), 64, 64, 95);
    ASSERT_NE(stream, nullptr);
    // A JPEG tile has only the tag and the three biases before its stream; width and height are
    // not in this head.
    bytes tile = {'j', 0, 0, 0};
    tile.insert(tile.end(), stream, stream + n);
    // The stream was allocated for the caller, and it can go now because the tile holds a copy.
    std::free(stream);
    // A right-edge node 100 pixels wide: the second sub-tile writes 36 columns only.
    qn_sexp* record = list(num(100), num(64), list(position(0, 0, 0, 0), position(64, 0, 64, 0)),
                           list(raw(tile), raw(none_tile(64, 64, 5, 6, 7))));
    void* block = uncompress_cr(nullptr, record, kAllocDebug);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(vec_size(block, 0), 100);
    const std::uint32_t v = cell(block, 30, 30);
    // JPEG loses a little precision, so the colours are compared within 3.
    EXPECT_NEAR(double((v >> 2) & 0xFF), 200, 3);
    EXPECT_NEAR(double((v >> 12) & 0xFF), 120, 3);
    EXPECT_NEAR(double((v >> 22) & 0xFF), 40, 3);
    // Column 99 is column 35 of the second tile, the last that fits; its other 28 columns fall
    // outside the block.
    EXPECT_EQ(cell(block, 99, 63), colour_cell(5, 6, 7));
    mxt_free_data(nullptr, block);
  }));
}

TEST(OldTiles, OversizedOrMalformedRecordsAreRefused) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("oversized");
    qn_sexp* tiles = list(raw(none_tile(4, 4, 1, 1, 1)));
    // 100000 x 100000 is 10^10 cells, more than 32 bits can count, so the size has to be refused
    // before a block of it is made.
    EXPECT_EQ(uncompress_cr(nullptr, list(num(100000), num(100000), list(position(0, 0, 0, 0)), tiles), kAllocDebug), nullptr);
    EXPECT_EQ(uncompress_cr(nullptr, list(num(0), num(64), nullptr, nullptr), kAllocDebug), nullptr);
    // The width is a string here; a size that is not an integer is refused and not converted.
    EXPECT_EQ(uncompress_cr(nullptr, list(n_get_string("64"), num(64), nullptr, nullptr), kAllocDebug), nullptr);
    // The data fits 257 x 1 exactly, as 257 x 3 = 771, so a lack of bytes cannot be the reason for
    // the refusal.
    EXPECT_EQ(uncompress_r64(list(num(257), num(1), n_get_string("P"), raw(bytes(771))), kAllocDebug), nullptr);
    // The product of -1 and -1 is 1, and three bytes fit one pixel, so a check of the product
    // alone would let this through.
    EXPECT_EQ(uncompress_r64(list(num(-1), num(-1), n_get_string("P"), raw(bytes(3))), kAllocDebug), nullptr);
    // A parent that is not 2-dimensional.
    const std::int32_t sizes[1] = {16};
    vector_shape shape{1, sizes, nullptr, nullptr};
    void* line = mx_type_uint32_v.alloc(&mx_type_uint32_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    // The sizes are valid and the tile matches them; what is wrong is the parent with its single
    // dimension.
    EXPECT_EQ(uncompress_cr(line, list(num(4), num(4), list(position(0, 0, 0, 0)), tiles), kAllocDebug), nullptr);
    mxt_free_data(nullptr, line);
  }));
}

TEST(OldTiles, R64ItemsThreeByteGreyAndShort) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("r64");
    bytes colour;
    // Pixel k has red k, so cell (2, 1) of the block 3 wide must show 2 + 3 * 1 = 5.
    for (int k = 0; k < 6; ++k) colour.insert(colour.end(), {static_cast<unsigned char>(k), 50, 60});
    void* p = uncompress_r64(list(num(3), num(2), n_get_string("P"), raw(colour)), kAllocDebug);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cell(p, 2, 1), colour_cell(5, 50, 60));
    void* g = uncompress_r64(list(num(2), num(2), n_get_string("G"), raw({9, 80, 160, 255})), kAllocDebug);
    ASSERT_NE(g, nullptr);
    // A "G" item has one byte for each pixel, repeated in all three colours. Cell (0, 1) is byte 0
    // + 2 * 1 = 2, which is 160.
    EXPECT_EQ(cell(g, 0, 1), colour_cell(160, 160, 160));
    // One and a half rows: the first row only.
    void* s = uncompress_r64(list(num(2), num(2), n_get_string("P"), raw(bytes(9, 77))), kAllocDebug);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cell(s, 1, 0), colour_cell(77, 77, 77));
    // Nine bytes hold three pixels, and a row takes two. The third pixel would belong here, but
    // its row is incomplete and is left out whole.
    EXPECT_EQ(cell(s, 0, 1), kNoColourCell);
    for (void* b : {p, g, s}) mxt_free_data(nullptr, b);
  }));
}

// Operands are evaluated before the builtin gets them; the quote makes a list arrive as data
// instead of being run as a call.
qn_sexp* quoted(qn_sexp* v) { return list(n_get_symbol("quote"), v); }

// Runs the builtin through the evaluator, with operands shaped like channel reads: the symbol
// data, the node's code and the value.
TEST(OldFormatBuiltin, DecodesChannelReadsOrAnswersErrors) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("builtin");
    matrix_test::Shape s{3, {512, 512}, {1, 1}, {8, 8}};
    matrix* m = matrix_test::make_matrix(s);
    dim_code* code = matrix_test::code_of(m, {0, 256, 0});
    int r;
    // The node lookup is made with matrix_lock held, and the lock is given back before anything is
    // evaluated.
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, m, code, 2);
    i_unlock_task(matrix_lock, "test");
    ASSERT_NE(node, nullptr);
    matrix_token t{};
    t.node = node;
    t.current_slot = 15;
    qnisp_env* env = new_env(matrix_qn_env);
    // The token reaches the builtin through the environment's work field. It is a local variable,
    // so it has to outlive every call made with env.
    as_table(env)->work = &t;
    qn_sexp* where = list(num(0), num(256), num(0));
    // The R64 record is the fourth element of the outer list, behind a null third one; kListEnd
    // marks where the arguments stop.
    qn_sexp* r64_record = List(num(2), num(1), nullptr, list(num(2), num(1), n_get_string("G"), raw({10, 20})), kListEnd);
    qn_sexp* ch2 = list(n_get_symbol("data"), where, r64_record);
    // Parses the text as the head of a call, which may carry options in brackets, puts the quoted
    // operands behind it and evaluates the form.
    auto call = [&](const char* text, std::vector<qn_sexp*> operands) {
      GcScope inner("call");
      qn_sexp* forms = sexp_commands(&utf8_cm, (std::string("(") + text + ")").c_str(), nullptr);
      qn_sexp* head = as_pair(as_pair(forms)->car)->car;
      qn_sexp* form = nullptr;
      // cons adds at the front, so walking the operands backwards leaves them in the order the
      // test gave.
      for (auto it = operands.rbegin(); it != operands.rend(); ++it) form = cons(quoted(*it), form);
      // The answer is kept beyond the inner scope, because the checks read it after the call has
      // returned.
      return inner.keep(eval(env, cons(head, form)));
    };
    qn_sexp* answer = call("[mxUncompressOldFormat format=\"R64\"]", {ch2});
    ASSERT_EQ(get_type(answer), SEXP_PAIR) << std::hex << (get_type(answer) == SEXP_ERROR ? as_error(answer)->code : 0);
    // Element 1 of the answer is the node's code, and its own element 1 is the first index, 256,
    // as in the read that went in.
    EXPECT_EQ(as_integer(get_el(get_el(answer, 1), 1))->value, 256);
    void* cells = as_pointer(get_el(answer, 2))->target;
    EXPECT_EQ(cell(cells, 1, 0), colour_cell(20, 20, 20));
    // CR below the root: the parent's channel-1 read comes first.
    void* parent = parent_of(256, 256, colour_cell(100, 100, 100));
    // The parent of {0, 256, 0} is the node {1, 0, 0} one level up; its cells are passed as a
    // pointer.
    qn_sexp* ch1 = list(n_get_symbol("data"), list(num(1), num(0), num(0)), get_ptr(parent, nullptr));
    qn_sexp* cr_record = list(num(64), num(64), list(position(0, 0, 256, 0)), list(raw(none_tile(64, 64, 40, 40, 40))));
    qn_sexp* cr = call("[mxUncompressOldFormat format=\"CR\"]", {ch1, list(n_get_symbol("data"), where, cr_record)});
    ASSERT_EQ(get_type(cr), SEXP_PAIR);
    // Each colour is the parent's 100 plus the difference 40.
    EXPECT_EQ(cell(as_pointer(get_el(cr, 2))->target, 3, 3), colour_cell(140, 140, 140));
    // Errors: an unknown format, a dim code too short, a parent of the wrong type.
    qn_sexp* bad_format = call("[mxUncompressOldFormat format=\"TIFF\"]", {ch2});
    // A failure comes back as an error value, so its type is checked before the code is read from
    // it.
    ASSERT_EQ(get_type(bad_format), SEXP_ERROR);
    EXPECT_EQ(as_error(bad_format)->code, kErrInvalidParameter);
    // The code has one entry where this matrix needs three, a level and two indexes.
    qn_sexp* short_code = call("[mxUncompressOldFormat format=\"R64\"]", {list(n_get_symbol("data"), list(num(0)), r64_record)});
    ASSERT_EQ(get_type(short_code), SEXP_ERROR);
    EXPECT_EQ(as_error(short_code)->code, kErrTypeMismatch);
    // The parent's value is the number 3 where a pointer to cells is expected.
    qn_sexp* bad_parent = call("mxUncompressOldFormat", {list(n_get_symbol("data"), where, num(3)), ch2});
    ASSERT_EQ(get_type(bad_parent), SEXP_ERROR);
    EXPECT_EQ(as_error(bad_parent)->code, kErrTypeMismatch);
    mxt_free_data(nullptr, parent);
  }));
}

}  // namespace
