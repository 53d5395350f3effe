// bench_mtx [NODES] [RUNS] [DIR]: saves NODES (1,000) level-0 nodes of a
// 256 x 256 RGB channel into a new matrix file and loads every one back
// from the reopened file, and does the same with SQLite: one table of
// (dim code blob primary key, node bytes blob), the saves in one
// transaction, the loads one select each. The sides alternate, RUNS (5)
// times; the cpu milliseconds of each step are printed as median and
// range, with each side's rate. Exit 1 when the matrix file's median rate
// falls below SQLite's for saving or for loading.
#include "app/application.h"
#include "bench/cpu_figures.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "matrix/file/mx_code.h"
#include "matrix/file/mx_file.h"
#include "matrix/types/rgb.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A block side is 1 << 8 = 256 pixels, so node corners fall on multiples of 256.
constexpr int kBlockBits = 8;
constexpr int kColumns = 40;

struct settings {
  int nodes = 1000;
  int runs = 5;
  std::string dir = "/tmp";
};

// A node built outside any matrix's node table, together with the storage its pointers need. The
// callers aim node.code, node.channels and node.child_bits into this same object, so it must not
// be copied or moved once wired.
struct loose_node {
  matrix_node node{};
  matrix_node_channel channels[1]{};
  std::vector<std::uint8_t> bits;
  dim_code code[3];
};

matrix* new_bench_matrix(const std::string& path, int nodes) {
  l_char* name = nl_copy_str(&utf8_cm, path.c_str());
  matrix* m = open_matrix(nullptr, name, nullptr, nullptr, nullptr);
  d_f_ree(name);
  matrix_param p{};
  p.word[kParamChannels] = 1;
  p.word[kParamDimensions] = 2;
  set_matrix_param(m, &p);
  for (int i = 0; i < 2; ++i) {
    set_matrix_block_size(m, i, kBlockBits);
    set_matrix_dim_divide(m, i, 1);
  }
  set_matrix_pixel_size(m, 0, kColumns << kBlockBits);
  // The row count is rounded up so that a partly filled last row still fits: 1,000 nodes give 25
  // rows (6,400 pixels), 1,001 give 26.
  set_matrix_pixel_size(m, 1, static_cast<std::uint64_t>((nodes + kColumns - 1) / kColumns) << kBlockBits);
  std::uint32_t black = 0;
  matrix_channel_info info{&mx_type_RGB_v, kChannelSaved, &black, 0};
  set_matrix_channel_info(m, 0, &info);
  set_matrix_mode(m, kMatrixOpen);
  return m;
}

// Lays the nodes out row by row at level 0, as pixel positions. Node 83 is in column 3 of row 2,
// so its code is {0, 768, 512}.
void code_of(dim_code* code, int k) {
  code[0] = 0;
  code[1] = static_cast<dim_code>(k % kColumns) << kBlockBits;
  code[2] = static_cast<dim_code>(k / kColumns) << kBlockBits;
}

// Makes a block whose pixels depend only on their index and on k, so both sides store the same
// bytes for node k while different nodes hold different ones. The caller frees the block.
void* node_block(matrix* m, const dim_code* code, int k) {
  void* b = mxt_alloc_vector_by_dim_code(m, &mx_type_RGB_v, kAllocDebug, code, nullptr);
  const std::int64_t n = vec_count(b);
  for (std::int64_t i = 0; i < n; ++i) {
    // The shift drops the top byte and leaves the lowest one zero: element 0 of node 5 is 5 << 8 =
    // 1280.
    const std::uint32_t e = static_cast<std::uint32_t>((i * 2654435761u) ^ static_cast<std::uint64_t>(k)) << 8;
    std::memcpy(vec_data(b) + 4 * i, &e, 4);
  }
  return b;
}

struct side_times {
  std::vector<double> save, load;
};

// One round of the matrix file: save, close, reopen, load. The blocks are made before the clock
// starts, so only file work is timed. False means a step failed or a compared block came back
// different.
bool mtx_run(const settings& s, side_times* times) {
  const std::string path = s.dir + "/bench_mtx.mtx";
  matrix* m = new_bench_matrix(path, s.nodes);
  if (save_matrix_header(m) != 0) return false;
  std::vector<void*> blocks;
  for (int k = 0; k < s.nodes; ++k) {
    dim_code code[3];
    code_of(code, k);
    blocks.push_back(node_block(m, code, k));
  }
  double start = keldar_bench::cpu_ms();
  for (int k = 0; k < s.nodes; ++k) {
    loose_node n;
    code_of(n.code, k);
    n.node.owner = m;
    n.node.code = n.code;
    n.node.channels = n.channels;
    n.bits.assign(static_cast<std::size_t>(m->child_bits_size), 0);
    n.node.child_bits = n.bits.data();
    // The node only borrows the block; the blocks vector keeps it for the comparison after loading
    // and for the final free.
    n.channels[0].block = blocks[static_cast<std::size_t>(k)];
    if (save_matrix_node(&n.node) != 0) return false;
  }
  // Closing counts as part of the save, as committing and closing the database does on the SQLite
  // side.
  close_matrix_file(m);
  times->save.push_back(keldar_bench::cpu_ms() - start);
  close_matrix(m);
  // The reopened matrix takes its shape from the file.
  l_char* name = nl_copy_str(&utf8_cm, path.c_str());
  matrix* reader = open_matrix(nullptr, name, nullptr, nullptr, nullptr);
  d_f_ree(name);
  start = keldar_bench::cpu_ms();
  if (load_matrix_header(reader, O_RDWR) != 0) return false;
  bool same = true;
  for (int k = 0; k < s.nodes; ++k) {
    loose_node n;
    code_of(n.code, k);
    n.node.owner = reader;
    n.node.code = n.code;
    n.node.channels = n.channels;
    // The size comes from the reader, so the header has to be loaded before this loop.
    n.bits.assign(static_cast<std::size_t>(reader->child_bits_size), 0);
    n.node.child_bits = n.bits.data();
    if (load_matrix_node(&n.node) != 0) return false;
    void* b = n.channels[0].block;
    // Only every 97th node is compared, 11 of 1,000, to keep checking a small part of the timed
    // load. The SQLite side uses the same stride.
    if (k % 97 == 0)
      same = same && std::memcmp(b, blocks[static_cast<std::size_t>(k)],
                                 static_cast<std::size_t>(mx_type_RGB_v.get_size(&mx_type_RGB_v, b))) == 0;
    // The loose node frees nothing itself, so each loaded block is released here, within the timed
    // part, as the SQLite loop frees its copy.
    mx_type_RGB_v.free(&mx_type_RGB_v, b);
  }
  close_matrix_file(reader);
  times->load.push_back(keldar_bench::cpu_ms() - start);
  close_matrix(reader);
  for (void* b : blocks) mx_type_RGB_v.free(&mx_type_RGB_v, b);
  unlink(path.c_str());
  return same;
}

bool sqlite_run(const settings& s, side_times* times) {
  const std::string path = s.dir + "/bench_mtx.sqlite";
  // A file left by an earlier run would already hold these keys, and the inserts would then fail
  // on the primary key.
  unlink(path.c_str());
  // The node bytes: the same blocks the matrix file stores.
  matrix* shape = new_bench_matrix(s.dir + "/bench_mtx_shape.mtx", s.nodes);
  std::vector<std::vector<unsigned char>> keys, values;
  for (int k = 0; k < s.nodes; ++k) {
    dim_code code[3];
    code_of(code, k);
    std::vector<unsigned char> key;
    get_compressed_dim_code(&key, code, 2);
    void* b = node_block(shape, code, k);
    const auto* p = static_cast<const unsigned char*>(b);
    // Copies the whole block from its start, not just the pixels, so that SQLite stores its full
    // size and the block can be freed below.
    values.emplace_back(p, p + mx_type_RGB_v.get_size(&mx_type_RGB_v, b));
    keys.push_back(key);
    mx_type_RGB_v.free(&mx_type_RGB_v, b);
  }
  close_matrix(shape);
  sqlite3* db = nullptr;
  double start = keldar_bench::cpu_ms();
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "CREATE TABLE nodes (code BLOB PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
  // Without an open transaction SQLite would commit after each insert.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO nodes VALUES (?, ?)", -1, &insert, nullptr);
  for (int k = 0; k < s.nodes; ++k) {
    // SQLITE_STATIC makes SQLite use these bytes in place, so keys and values must stay unchanged
    // while the statement is using them.
    sqlite3_bind_blob(insert, 1, keys[static_cast<std::size_t>(k)].data(), static_cast<int>(keys[static_cast<std::size_t>(k)].size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, values[static_cast<std::size_t>(k)].data(), static_cast<int>(values[static_cast<std::size_t>(k)].size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return false;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Statements are finalized first, because sqlite3_close refuses to close a connection that still
  // has one.
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  times->save.push_back(keldar_bench::cpu_ms() - start);
  start = keldar_bench::cpu_ms();
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM nodes WHERE code = ?", -1, &select, nullptr);
  bool same = true;
  for (int k = 0; k < s.nodes; ++k) {
    sqlite3_bind_blob(select, 1, keys[static_cast<std::size_t>(k)].data(), static_cast<int>(keys[static_cast<std::size_t>(k)].size()), SQLITE_STATIC);
    // A missing key would give SQLITE_DONE instead of a row and fail the run. The column's bytes
    // last only until the reset below, hence the copy before it.
    if (sqlite3_step(select) != SQLITE_ROW) return false;
    // Copied out, as the matrix file's load makes a block of its own.
    const int n = sqlite3_column_bytes(select, 0);
    void* b = d_alloc(n);
    std::memcpy(b, sqlite3_column_blob(select, 0), static_cast<std::size_t>(n));
    if (k % 97 == 0) same = same && std::memcmp(b, values[static_cast<std::size_t>(k)].data(), static_cast<std::size_t>(n)) == 0;
    d_f_ree(b);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  times->load.push_back(keldar_bench::cpu_ms() - start);
  unlink(path.c_str());
  return same;
}

// The rate follows from the median: 1,000 nodes in 250 ms print as 4,000 nodes/s.
void print(const char* what, const std::vector<double>& runs, int nodes) {
  const keldar_bench::Figures f = keldar_bench::figures(runs);
  std::printf("%-22s median %8.1f ms (range %.1f - %.1f), %8.0f nodes/s\n", what, f.median, f.low, f.high,
              nodes / (f.median / 1000));
}

// Shared by main and the task. The status starts at 1, so a failed run exits with an error without
// setting it.
struct run_state {
  settings s;
  bool finished = false;
  int status = 1;
};

// The task's whole work: brings up the language and the matrix system, then measures. Both ways
// out set finished, which main's loop waits for.
void body(void* argument) {
  auto* r = static_cast<run_state*>(argument);
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  static char prog[] = "bench_mtx";
  static char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_interpreter();
  init_matrix();
  side_times mtx, lite;
  bool ok = true;
  // The first failure ends the rounds, and && skips the other side of that round.
  for (int run = 0; ok && run < r->s.runs; ++run) {
    // Alternating which side goes first.
    if (run % 2 == 0) ok = mtx_run(r->s, &mtx) && sqlite_run(r->s, &lite);
    else ok = sqlite_run(r->s, &lite) && mtx_run(r->s, &mtx);
  }
  if (!ok) {
    std::printf("bench_mtx: a run failed or read back other bytes\n");
    r->finished = true;
    return;
  }
  std::printf("%d nodes of 256 x 256 RGB (%d bytes each), %d runs, cpu time\n", r->s.nodes, 16 + 256 * 256 * 4, r->s.runs);
  print("matrix file save", mtx.save, r->s.nodes);
  print("SQLite save", lite.save, r->s.nodes);
  print("matrix file load", mtx.load, r->s.nodes);
  print("SQLite load", lite.load, r->s.nodes);
  // SQLite's time over the matrix file's equals the ratio of their rates, as the node counts
  // match: 300 ms against 200 ms gives 1.50.
  const double save_ratio = keldar_bench::figures(lite.save).median / keldar_bench::figures(mtx.save).median;
  const double load_ratio = keldar_bench::figures(lite.load).median / keldar_bench::figures(mtx.load).median;
  std::printf("rate against SQLite: save %.2fx, load %.2fx (aim: 1.00x or more for both)\n", save_ratio, load_ratio);
  r->status = save_ratio >= 1.0 && load_ratio >= 1.0 ? 0 : 1;
  std::fflush(stdout);
  r->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  run_state r;
  if (argc > 1) r.s.nodes = std::atoi(argv[1]);
  if (argc > 2) r.s.runs = std::atoi(argv[2]);
  if (argc > 3) r.s.dir = argv[3];
  // atoi gives 0 for text that is not a number, so such arguments end here too.
  if (r.s.nodes <= 0 || r.s.runs <= 0) {
    std::fprintf(stderr, "usage: bench_mtx [NODES] [RUNS] [DIR]\n");
    return 2;
  }
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&body, &r, 3, "bench_mtx");
  // Runs the task until it reports finished, for at most an hour; running out of time exits with
  // 1.
  loop.run_until([&] { return r.finished; }, static_cast<platform::Nanos>(3600 * 1e9));
  return r.finished ? r.status : 1;
}
