// Old matrices: raster resources of the two older server formats (CR and
// R64) as matrices whose nodes are looked for in the matrix file first,
// then fetched from the raster's data server by a request and a reply
// worker per server, stored as the reply (channel 2) and decoded into
// colour cells (channel 1) by the display programs; finished nodes mark
// their rectangles dirty in every frame that shows the raster.
#pragma once

#include "matrix/core/matrix.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

struct omx_work;
using omx_request_builder = int (*)(qn_sexp** form, qn_sexp** positions, const std::int32_t rect[4],
                                    matrix_token* token);

// The opener's work of one raster matrix.
struct omx_work {
  resource_entry* resource;
  omx_request_builder request_builder;
  std::int32_t wait_limit;  // seconds; 5 at the start, doubled by each time-out
  std::int32_t spare;
};

// Per node token.
struct omx_token_data {
  matrix_token* next;
  qn_sexp* reply;      // the pending reply, later the resolved one
  qn_sexp* positions;  // CR: the sub-tile positions asked for; R64: null
  std::int32_t width, height;
  std::int32_t error_flag;
  std::int32_t abort_flag;
  std::int32_t draw_counter;  // the raster's draw counter when asked
  l_char* key;                // the server key while queued here
};
omx_token_data* omx_data_of(matrix_token* token);

// The wait limit never drops below this many seconds.
constexpr std::int32_t kOmxMinWait = 5;

extern SEM* omx_lock;
extern SYS_QUEUE mx_que1;
extern SYS_QUEUE mx_que2;

void init_old_matrix();
omx_work* get_omx_cr_work(resource_entry* resource);
omx_work* get_omx_r64_work(resource_entry* resource);
void open_old_matrix(queue_node* item);

std::int32_t old_matrix_read_net(matrix_token* token);
void omx_close_matrix_file(matrix* m);
void omx_new_token(matrix_token* token, int kind);
void omx_free_token(matrix_token* token, int zero);
void aboat_old_matrix(matrix_token* token);
void omx_trigger(int event, void* argument);

// Request forms: CR (Get "path" L x y) per sub-tile of T = 64, 128 or 256
// pixels inside the block rectangle; R64 (Get "path" L (List (List x0 y0)
// (List x1 y1))). 0.
int get_query_omx_cr(qn_sexp** form, qn_sexp** positions, const std::int32_t rect[4], matrix_token* token);
int get_query_omx_r64(qn_sexp** form, qn_sexp** positions, const std::int32_t rect[4], matrix_token* token);
// The sub-tile side of a CR layer kind, 0 for another kind.
int cr_sub_tile(char kind);

// The block rectangle (x0, y0, x1, y1) in pixels of the node's level.
void omx_block_rect(const matrix* m, const resource_entry* resource, const dim_code* code, std::int32_t rect[4]);

// The program's interfaces the workers use, replaceable by tests: whether
// a frame shows the resource, and the remote request (a pending value).
struct omx_hooks {
  bool (*shown)(resource_entry* resource);
  qn_sexp* (*send)(int session, resource_entry* resource, qn_sexp* body);
  void (*dirty)(resource_entry* resource, const float rect[4]);
};
extern omx_hooks omx_env;

// Dirty notification through the dirty task.
void insert_dirty(resource_entry* resource, const float rect[4]);
void _exec_dirty();

// Request and reply counters, for the tools and tests.
struct omx_counts {
  std::int32_t sent;
  std::int32_t stale;
  std::int32_t stored;
  std::int32_t failed;
  std::int32_t timeouts;
  std::int32_t dirty_passes;
  char last_error[64];  // the first text of the last error reply's detail
};
extern omx_counts omx_count;
