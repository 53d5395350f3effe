// The old-matrix kind: its work records, its opener (parameters, channels
// and cal programs, the matrix file in the disk-cache folder), its token
// data and the request forms of its nodes.
#include "viewer/frame/raster/old_matrix.h"

#include "lang/heap/gc.h"
#include "matrix/file/mx_file.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/string_types.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/url/url.h"
#include "store/rcache/rs_cache.h"
#include "store/rcache/rs_files.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

namespace {

// Sets up a raster's matrix and builds the requests for its blocks. The work record made here
// names the raster and the request builder for its format; open_old_matrix finds it through the
// matrix, loads or creates the parameters, then installs the programs that load, decode and save
// nodes. From then on the matrix calls back through the functions registered in set_functions, and
// the builders turn a block rectangle into a request form. The work record lives until
// omx_close_matrix_file frees it.
omx_work* new_work(resource_entry* resource, omx_request_builder builder) {
  auto* work = static_cast<omx_work*>(d_calloc(1, sizeof(omx_work)));
  work->resource = resource;
  work->request_builder = builder;
  work->wait_limit = kOmxMinWait;
  work->spare = 5;
  return work;
}

// For set-up calls that have no fallback: a negative result panics. The header load in
// open_old_matrix does not go through here, because its failure is handled by building the
// parameters anew.
void must(int result) {
  if (result < 0) er_panic("ERROR");
}

bool is_cr(char kind) { return kind == '0' || kind == '1' || kind == '2'; }
bool is_r64(char kind) { return kind == 'B' || kind == 'G' || kind == 'P'; }

qn_sexp* program(const char* a, const char* b, const char* c, const char* d) {
  return sexp_commands(&utf8_cm, a, b, c, d, nullptr);
}

// Needed for a matrix loaded from its file as well as for a new one, since function addresses hold
// only within the running process.
void set_functions(matrix* m) {
  matrix_param p{};
  p.word[kParamReadFile] = reinterpret_cast<std::uintptr_t>(&matrix_standard_read_file);
  p.word[kParamWriteFile] = reinterpret_cast<std::uintptr_t>(&matrix_standard_write_file);
  p.word[kParamReadNet] = reinterpret_cast<std::uintptr_t>(&old_matrix_read_net);
  p.word[kParamClose] = reinterpret_cast<std::uintptr_t>(&omx_close_matrix_file);
  p.word[kParamNewToken] = reinterpret_cast<std::uintptr_t>(&omx_new_token);
  p.word[kParamFreeToken] = reinterpret_cast<std::uintptr_t>(&omx_free_token);
  p.word[kParamTrigger] = reinterpret_cast<std::uintptr_t>(&omx_trigger);
  if (set_matrix_param(m, &p) < 0) er_panic("ERROR");
}

// Describes a matrix from the raster's own data when no usable header was loaded. The slots given
// access values here are the ones the program functions below fill: 3 to 8 for loading, 15 to 17
// for display and 21 to 23 for saving.
void set_parameters(matrix* m, resource_entry* resource) {
  matrix_param p{};
  p.word[kParamChannels] = 3;
  p.word[kParamDimensions] = 2;
  for (int slot : {3, 4, 5, 6, 7, 8, 15, 16, 17}) p.word[kParamAccess + slot] = 0x02000000;
  for (int slot : {21, 22, 23}) p.word[kParamAccess + slot] = 0x02000002;
  p.word[kParamOptions] = 2;
  p.word[kParamLevels] = static_cast<std::uintptr_t>(resource->luster.levels);
  p.word[kParamSpareLow] = static_cast<std::uint32_t>(resource->modify);
  must(set_matrix_param(m, &p));
  set_functions(m);
  for (int d = 0; d < 2; ++d) {
    // The divide and block sizes are powers of two given as bit counts: each level halves the one
    // before, and a block is 256 cells a side. get_query_omx_cr has that 256 written into its
    // loops, so the two must change together.
    must(set_matrix_dim_divide(m, d, 1));
    must(set_matrix_block_size(m, d, 8));
  }
  must(set_matrix_pixel_size(m, 0, static_cast<std::uint64_t>(resource->luster.widths[0])));
  must(set_matrix_pixel_size(m, 1, static_cast<std::uint64_t>(resource->luster.heights[0])));
  matrix_channel_info reply{&mx_type_sexp, 0, nullptr, 0};
  must(set_matrix_channel_info(m, 2, &reply));
  // Static, so that the pointer handed over in the channel info stays good after this function
  // returns.
  static const std::uint32_t no_colour = 0x40000000;
  matrix_channel_info cells{&mx_type_uint32_v, 6, &no_colour, 0};
  must(set_matrix_channel_info(m, 1, &cells));
}

constexpr const char* kFinishOk = "<mxFinish";
constexpr const char* kOk = "\tnormal-jump-status=\"MS_OK\"";
constexpr const char* kProcessError = "\terr-jump-status=\"MS_PROCESS_ERR_1\"/>";

// Decoding reads the stored reply from channel 2 and sets the cells of channel 1. A decoding
// failure ends the node with MS_PROCESS_ERR_1, and a layer kind of neither format panics.
void set_display_programs(matrix* m, char kind) {
  GcScope scope("old matrix programs");
  if (is_cr(kind)) {
    // A CR level is decoded on top of its parent's cells, so the parent's channel 1 is an input as
    // well. Slot 15 serves the root, which has no parent, and therefore takes the reply alone.
    must(set_matrix_cal(m, 17, program(kFinishOk, kOk, kProcessError,
                                       "(mxSet 1 ([mxUncompressOldFormat format=\"CR\"] ([mxCH type=\"parent\"] 1) (mxCH 2)))")));
    must(set_matrix_cal_equ(m, 16, 17));
    must(set_matrix_cal(m, 15, program(kFinishOk, kOk, kProcessError,
                                       "(mxSet 1 ([mxUncompressOldFormat format=\"CR\"] (mxCH 2)))")));
  } else if (is_r64(kind)) {
    // The root ends like the other levels: without its mxFinish it would
    // stay busy and be fetched again.
    must(set_matrix_cal(m, 17, program(kFinishOk, kOk, kProcessError,
                                       "(mxSet 1 ([mxUncompressOldFormat format=\"R64\"] (mxCH 2)))")));
    must(set_matrix_cal_equ(m, 16, 17));
    must(set_matrix_cal_equ(m, 15, 17));
  } else {
    er_panic("invalid type");
  }
}

// With a cache file, a node is first loaded from the file. If that fails, control jumps to the net
// load, whose success leads on to the display programs and whose failure ends in MS_LOADING_ERR_1.
// Slot 3, 6 or 21 must be set before the slots that are made equal to it.
void set_file_programs(matrix* m) {
  GcScope scope("old matrix file programs");
  must(set_matrix_cal(m, 21, sexp_commands(&utf8_cm, "<mxSave/>", nullptr)));
  must(set_matrix_cal_equ(m, 22, 21));
  must(set_matrix_cal_equ(m, 23, 21));
  must(set_matrix_cal(m, 3, program("<mxFinish", "\terr-jump=\"MI_FETCH_2\"", "\tnormal-jump-status=\"MS_OK\"/>",
                                    "<mxLoad target=\"file\"/>")));
  must(set_matrix_cal_equ(m, 4, 3));
  must(set_matrix_cal_equ(m, 5, 3));
  must(set_matrix_cal(m, 6, program("<mxFinish", "\tnormal-jump=\"MI_VISU_1\"", "\terr-jump-status=\"MS_LOADING_ERR_1\"/>",
                                    "<mxLoad target=\"net\"/>")));
  must(set_matrix_cal_equ(m, 7, 6));
  must(set_matrix_cal_equ(m, 8, 6));
}

void set_net_programs(matrix* m) {
  // Without a cache file the first fetch asks the server at once.
  GcScope scope("old matrix net programs");
  // The net load takes the place of the file load in slots 3 to 5. Slots 6 to 8 and 21 to 23 get
  // no program here, as there is no file to fall back from or save to.
  must(set_matrix_cal(m, 3, program("<mxFinish", "\tnormal-jump=\"MI_VISU_1\"", "\terr-jump-status=\"MS_LOADING_ERR_1\"/>",
                                    "<mxLoad target=\"net\"/>")));
  must(set_matrix_cal_equ(m, 4, 3));
  must(set_matrix_cal_equ(m, 5, 3));
}

// The path buffer belongs to this function and is freed once the string is made. The result lives
// on the collected heap, so callers need a GcScope open.
qn_sexp* path_of(resource_entry* resource) {
  l_char* path = get_url_filepath(&resource->target_url);
  qn_sexp* text = get_string(path);
  d_f_ree(path);
  return text;
}

}  // namespace

omx_work* get_omx_cr_work(resource_entry* resource) { return new_work(resource, &get_query_omx_cr); }
omx_work* get_omx_r64_work(resource_entry* resource) { return new_work(resource, &get_query_omx_r64); }

// Null once omx_free_token has run, so callers must test it.
omx_token_data* omx_data_of(matrix_token* token) { return reinterpret_cast<omx_token_data*>(token->kind_data[0]); }

// The queue item is itself the opener token; it carries the matrix and is freed at the end.
void open_old_matrix(queue_node* item) {
  auto* opener = reinterpret_cast<matrix_token*>(item);
  matrix* m = opener->item_matrix;
  auto* work = static_cast<omx_work*>(m->opener_work);
  resource_entry* resource = work->resource;
  // The id may still be 0 after this request, and the matrix then works without a file.
  if (resource->cache_file_id == 0) {
    rs_cache_request request;
    request.entry = resource;
    set_rs_resource_cache(&request);
  }
  // Starts as non-zero so that a matrix without a file takes the same path as one whose header
  // could not be loaded: its parameters are set from the resource.
  int r = 1;
  const bool with_file = resource->cache_file_id != 0;
  if (with_file) {
    const std::string path = get_filepath_from_file_id(static_cast<std::uint32_t>(resource->cache_file_id), ".mtx");
    if (m->file_name != nullptr) d_f_ree(m->file_name);
    m->file_name = nl_copy_str(&utf8_cm, path.c_str());
    r = load_matrix_header(m, O_RDWR);
    std::fprintf(stderr, "old_matrix err %i\n", r);
  }
  // A header that loaded already carries the parameters, so only the functions are set again.
  if (r == 0) {
    set_functions(m);
  } else {
    set_parameters(m, resource);
  }
  set_display_programs(m, resource->luster.layer_kind);
  if (with_file) {
    set_file_programs(m);
    // The header is written whenever the load did not return 0, and only after the parameters and
    // programs are in place.
    if (r == kMxFileDiscarded || r == kMxNoChannelData || r != 0) save_matrix_header(m);
  } else {
    set_net_programs(m);
  }
  // Comes last, so that the matrix is not marked open before its programs are set.
  set_matrix_mode(m, kMatrixOpen);
  d_f_ree(item);
}

// The pointer is cleared after the free because omx_trigger takes a null opener_work as the sign
// to do nothing.
void omx_close_matrix_file(matrix* m) {
  if (m->opener_work != nullptr) {
    d_f_ree(m->opener_work);
    m->opener_work = nullptr;
  }
  close_matrix_file(m);
}

// Only tokens of kind 1 get a data record.
void omx_new_token(matrix_token* token, int kind) {
  if (kind != 1) return;
  token->kind_data[0] = reinterpret_cast<std::intptr_t>(d_calloc(1, sizeof(omx_token_data)));
}

// Accepts a token without data. The key is freed if it is still set; reply and positions are heap
// expressions and are left to the collector.
void omx_free_token(matrix_token* token, int) {
  omx_token_data* data = omx_data_of(token);
  if (data == nullptr) return;
  if (data->key != nullptr) d_f_ree(data->key);
  d_f_ree(data);
  token->kind_data[0] = 0;
}

// Each side divides 256 evenly, giving 16, 4 or 1 sub-tiles to a full block.
int cr_sub_tile(char kind) {
  switch (kind) {
    case '0': return 64;
    case '1': return 128;
    case '2': return 256;
    default: return 0;
  }
}

// Node codes are in level-0 pixels, so they are first shifted down to the node's level, then
// rounded down to a block start, and the end is cut at the level's size. With 1 divide bit, 8
// block bits and level 2, code 3000 becomes 750, start 512 and end 768, or 700 if the level is
// only 700 wide.
void omx_block_rect(const matrix* m, const resource_entry* resource, const dim_code* code, std::int32_t rect[4]) {
  const std::int64_t level = code[0];
  for (int d = 0; d < 2; ++d) {
    const std::int64_t at = code[1 + d] >> (m->divide_bits[d] * level);
    const std::int64_t start = at & ~((std::int64_t{1} << m->block_bits[d]) - 1);
    const std::int64_t size = d == 0 ? resource->luster.widths[level] : resource->luster.heights[level];
    const std::int64_t end = std::min(start + (std::int64_t{1} << m->block_bits[d]), size);
    rect[d] = static_cast<std::int32_t>(start);
    rect[2 + d] = static_cast<std::int32_t>(end);
  }
}

int get_query_omx_cr(qn_sexp** form, qn_sexp** positions, const std::int32_t rect[4], matrix_token* token) {
  auto* work = static_cast<omx_work*>(token->node->owner->opener_work);
  const int t = cr_sub_tile(work->resource->luster.layer_kind);
  // A side of 0 must not get further: the loops below step by it and would never end.
  if (t == 0) er_panic("get_pixel_cr(1)");
  GcScope scope("get_query_omx_cr");
  qn_sexp* path = path_of(work->resource);
  const std::int64_t level = token->node->code[0];
  qn_sexp* forms = nullptr;
  qn_sexp* places = nullptr;
  for (int cx = 0; cx < 256; cx += t) {
    for (int cy = 0; cy < 256; cy += t) {
      const std::int32_t x = rect[0] + cx, y = rect[1] + cy;
      // Sub-tiles that start past the block's cut edge are left out; one that starts inside is
      // asked for whole. With a side of 128 and x from 512 to 600, the column at 640 is skipped.
      if (x >= rect[2] || y >= rect[3]) continue;
      forms = cons(list(n_get_symbol("Get"), path, get_integer(level, nullptr), get_integer(x, nullptr),
                        get_integer(y, nullptr)),
                   forms);
      // Each place holds the offset within the block and the position in the level. Both lists
      // grow at the front, so they come out reversed but still match entry by entry.
      places = cons(list(get_integer(cx, nullptr), get_integer(cy, nullptr), get_integer(x, nullptr),
                         get_integer(y, nullptr)),
                    places);
    }
  }
  *form = cons(n_get_symbol("List"), forms);
  *positions = places;
  // Both results are kept through one list, so that they outlive the scope.
  scope.keep(list(*form, *positions));
  return 0;
}

// One request covers the whole block, with the exclusive far corner as its second point, so there
// are no sub-tile positions to report.
int get_query_omx_r64(qn_sexp** form, qn_sexp** positions, const std::int32_t rect[4], matrix_token* token) {
  auto* work = static_cast<omx_work*>(token->node->owner->opener_work);
  GcScope scope("get_query_omx_r64");
  qn_sexp* corner0 = list(n_get_symbol("List"), get_integer(rect[0], nullptr), get_integer(rect[1], nullptr));
  qn_sexp* corner1 = list(n_get_symbol("List"), get_integer(rect[2], nullptr), get_integer(rect[3], nullptr));
  *form = scope.keep(list(n_get_symbol("Get"), path_of(work->resource), get_integer(token->node->code[0], nullptr),
                          list(n_get_symbol("List"), corner0, corner1)));
  *positions = nullptr;
  return 0;
}
