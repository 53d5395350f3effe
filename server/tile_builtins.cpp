// The tile answers of the tiled vector resources, in place of Get:
//
//   ([Get format="binary"] PATH LEVEL ((X0 Y0) (X1 Y1)))
//       (agent qzpdbp) a raw value: one zlib trailer stream of the points
//       of pyramid PATH (".pp") at LEVEL inside the closed square, taken
//       from the level's tile files PATH.d/LEVEL/X_Y.trl; each file's
//       colour records come before its point lists, codes and point
//       numbers as the files hold them
//   (Get PATH ("center" X Y))
//   (Get PATH ("rectangle" (X0 Y0) (X1 Y1)))
//       a QN tile of tiled resource PATH (".til"): ((tile X Y) DOCUMENT)
//       with DOCUMENT the vector document of the tile holding the centre,
//       PATH.d/X_Y.qn ((vector) when the tile holds nothing); for a
//       rectangle the documents of every tile meeting it, in one
//       (vector ...)
//
// Any other Get is the catalogue's (get_builtins.cpp). PATH itself is an
// empty (vector) document (the client reads it as the resource's data);
// PATH.grid is the grid: (pyramid (levels N) (origin X Y) (pitch L PX PY) ...) or
// (tiled (origin X Y) (pitch PX PY)). A square covers at most
// kMaxTilesPerAnswer tiles of the grid; inflated files are at most
// kMaxInflated bytes. With --throughput N each answer waits its size / N
// seconds before it is given.
#include "builtins/registry/support.h"
#include "server/catalogue_forms.h"
#include "server/catalogue_worker.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"
#include "server/tile_grid.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxTilesPerAnswer = 64;
constexpr std::size_t kMaxInflated = 64u << 20;
// No answer waits longer than this for the throughput limit.
constexpr std::size_t kMaxThroughputWaitSec = 60;

bool number_of(qn_sexp* value, double* out) {
  if (get_type(value) == SEXP_INTEGER) *out = static_cast<double>(as_integer(value)->value);
  else if (get_type(value) == SEXP_FLOATING) *out = as_floating(value)->value;
  else return false;
  return std::isfinite(*out);
}

// (X Y) as two numbers.
bool point_of(qn_sexp* value, double* x, double* y) {
  return get_type(value) == SEXP_PAIR && list_length(value) == 2 && number_of(item(value, 0), x) &&
         number_of(item(value, 1), y);
}

// The grid file of PATH, read and parsed.
qn_sexp* read_grid(qn_sexp* form, const std::string& path, tile_grid* grid) {
  data_server* server = the_data_server();
  if (server == nullptr) return server_error(form, kErrInvalidParameter, "Get", "no catalogue");
  catalogue_status checked = catalogue_folder::check_path(path);
  if (checked != catalogue_status::ok)
    return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(checked), path.substr(0, 200));
  std::string contents;
  catalogue_status status = read_on_worker(server->catalogue, catalogue_folder::file_part(path) + ".grid", &contents);
  if (status != catalogue_status::ok) return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(status), path);
  if (!parse_tile_grid(contents, grid)) return server_error(form, kErrInvalidParameter, "Get", "no tile grid", path);
  return nullptr;
}

// Waits the answer's share of the throughput limit.
void throughput_delay(std::size_t bytes) {
  data_server* server = the_data_server();
  if (server == nullptr || server->throughput <= 0) return;
  const std::size_t seconds = bytes / static_cast<std::size_t>(server->throughput);
  if (seconds > 0) sleep_sec(static_cast<int>(std::min<std::size_t>(seconds, kMaxThroughputWaitSec)));
}

bool inflate_all(const std::string& packed, std::string* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  char buffer[1 << 15];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - z.avail_out);
    if (out->size() > kMaxInflated) status = Z_MEM_ERROR;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

qn_sexp* binary_tile(qn_sexp* form) {
  std::string path;
  double level_value = 0, x0, y0, x1, y1;
  qn_sexp* square = item(form, 3);
  if (!string_value_text(item(form, 1), &path) || !number_of(item(form, 2), &level_value) ||
      get_type(square) != SEXP_PAIR || list_length(square) != 2 || !point_of(item(square, 0), &x0, &y0) ||
      !point_of(item(square, 1), &x1, &y1))
    return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH LEVEL ((X0 Y0) (X1 Y1)))");
  tile_grid grid;
  if (qn_sexp* error = read_grid(form, path, &grid)) return error;
  const int level = static_cast<int>(level_value);
  if (level != level_value || level < 0 || level >= grid.levels)
    return server_error(form, kErrInvalidParameter, "Get", "no such level", std::to_string(level_value));
  tile_range range;
  if (!tiles_meeting(grid, level, x0, y0, x1, y1, kMaxTilesPerAnswer, &range))
    return server_error(form, kErrInvalidParameter, "Get", "too large",
                        "a square of more than " + std::to_string(kMaxTilesPerAnswer) + " tiles");
  data_server* server = the_data_server();
  std::string records;
  point_filter filter{x0, y0, x1, y1};
  int files = 0;
  for (long long iy = range.row0; iy <= range.row1; ++iy)
    for (long long ix = range.column0; ix <= range.column1; ++ix) {
      std::string packed, plain;
      const std::string file = catalogue_folder::file_part(path) + ".d/" + std::to_string(level) + "/" +
                               std::to_string(ix) + "_" + std::to_string(iy) + ".trl";
      catalogue_status status = read_on_worker(server->catalogue, file, &packed);
      if (status == catalogue_status::not_found) continue;
      if (status != catalogue_status::ok || !inflate_all(packed, &plain))
        return server_error(form, kErrInvalidParameter, "Get", "cannot read", file);
      if (!filter_trailer_records(plain, filter, &records))
        return server_error(form, kErrInvalidParameter, "Get", "broken tile", file);
      ++files;
    }
  uLongf size = compressBound(static_cast<uLong>(records.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(records.data()),
                static_cast<uLong>(records.size()), 6) != Z_OK)
    return server_error(form, kErrInvalidParameter, "Get", "cannot compress", path);
  packed.resize(size);
  log_request("Get:binary", 1,
              "level=" + std::to_string(level) + " files=" + std::to_string(files) + " points=" +
                  std::to_string(filter.kept) + " bytes=" + std::to_string(packed.size()),
              form);
  throughput_delay(packed.size());
  return get_raw(packed.data(), static_cast<std::int32_t>(packed.size()));
}

qn_sexp* qn_tile(qn_sexp* form, const std::string& path, qn_sexp* where) {
  const std::string mode = [&] {
    std::string text;
    string_value_text(item(where, 0), &text);
    return text;
  }();
  double x0, y0, x1, y1;
  if (mode == "center") {
    if (list_length(where) != 3 || !number_of(item(where, 1), &x0) || !number_of(item(where, 2), &y0))
      return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(\"center\" X Y)");
    x1 = x0;
    y1 = y0;
  } else if (list_length(where) != 3 || !point_of(item(where, 1), &x0, &y0) || !point_of(item(where, 2), &x1, &y1)) {
    return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(\"rectangle\" (X0 Y0) (X1 Y1))");
  }
  tile_grid grid;
  if (qn_sexp* error = read_grid(form, path, &grid)) return error;
  tile_range range;
  if (!tiles_meeting(grid, 0, x0, y0, x1, y1, kMaxTilesPerAnswer, &range))
    return server_error(form, kErrInvalidParameter, "Get", "too large",
                        "a rectangle of more than " + std::to_string(kMaxTilesPerAnswer) + " tiles");
  data_server* server = the_data_server();
  std::string body;
  for (long long iy = range.row0; iy <= range.row1; ++iy)
    for (long long ix = range.column0; ix <= range.column1; ++ix) {
      std::string contents;
      const std::string file =
          catalogue_folder::file_part(path) + ".d/" + std::to_string(ix) + "_" + std::to_string(iy) + ".qn";
      catalogue_status status = read_on_worker(server->catalogue, file, &contents);
      if (status == catalogue_status::not_found) continue;
      if (status != catalogue_status::ok) return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(status), file);
      // The file is one (vector ...) form: its elements join the answer's.
      const std::size_t open = contents.find("(vector"), close = contents.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open + 7)
        return server_error(form, kErrInvalidParameter, "Get", "broken tile", file);
      body += contents.substr(open + 7, close - open - 7);
    }
  const std::string text = "((tile " + std::to_string(range.column0) + " " + std::to_string(range.row0) +
                           ") (vector" + body + "))";
  qn_sexp* forms = forms_of_text(text, path);
  if (forms == nullptr || get_type(forms) != SEXP_PAIR) return server_error(form, kErrInvalidParameter, "Get", "cannot read", path);
  log_request("Get:tile", 1, "mode=" + mode + " tile=" + std::to_string(range.column0) + "_" + std::to_string(range.row0) +
                                 " bytes=" + std::to_string(text.size()),
              form);
  throughput_delay(text.size());
  return as_pair(forms)->car;
}

// Get is a special form here: the tile forms evaluate what they need; any
// other form must be (Get PATH) as the catalogue's Get takes it, checked
// before anything of it is evaluated.
qn_sexp* evaluated_copy(qnisp_env* env, qn_sexp* form, qn_sexp** error) {
  *error = nullptr;
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  GcScope scope("tile_get_arguments");
  for (qn_sexp* cell = form; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* value = cell == form ? as_pair(cell)->car : eval(env, as_pair(cell)->car);
    if (is_error(value)) {
      *error = value;
      return nullptr;
    }
    qn_sexp* link = cons(value, nullptr);
    if (tail == nullptr) head = link;
    else as_pair(tail)->cdr = link;
    tail = link;
    if (head == link) gc_set(head, &gc_qz_sexp);
  }
  return head;
}

QN_NATIVE(sv_TileGet) {
  const l_char* format = get_sf_attribute(attributes, LIT("format"));
  const int length = list_length(form);
  if (format != nullptr && utf8_text(format) == "binary") {
    ActiveRequest request;
    qn_sexp* error = nullptr;
    qn_sexp* values = evaluated_copy(env, form, &error);
    if (values == nullptr) return error;
    if (length != 4) return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH LEVEL ((X0 Y0) (X1 Y1)))");
    reply_delay();
    return binary_tile(values);
  }
  if (length == 3) {
    qn_sexp* where = eval(env, item(form, 2));
    std::string head;
    if (get_type(where) == SEXP_PAIR && string_value_text(item(where, 0), &head) &&
        (head == "center" || head == "rectangle")) {
      ActiveRequest request;
      std::string path;
      if (!string_value_text(eval(env, item(form, 1)), &path))
        return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH (\"center\" X Y))");
      reply_delay();
      return qn_tile(form, path, where);
    }
  }
  if (length != 2)
    return server_error(form, kErrInvalidParameter, "Get", "wrong number of elements", printed_form(form).substr(0, 200));
  qn_sexp* error = nullptr;
  qn_sexp* values = evaluated_copy(env, form, &error);
  if (values == nullptr) return error;
  return plain_get(env, values, attributes);
}
}  // namespace

void register_tile_builtins(qnisp_env* env) { register_native(env, "Get", &sv_TileGet, 0, nullptr, 1, 0x7fffffff); }

void register_point_data_builtins(qnisp_env* env) {
  register_info_builtins(env);
  register_tile_builtins(env);
}
