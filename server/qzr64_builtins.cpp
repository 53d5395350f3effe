// The raster agent qzr64: tiles of the older raster formats, in place of
// Get, from files the raster generator writes beside each raster:
//
//   (Get PATH LEVEL X Y)
//       a CR sub-tile: the raw bytes of PATH.d/LEVEL/X_Y.t (coding byte
//       'j' or 'n', three signed biases, the payload)
//   (Get PATH LEVEL ((X0 Y0) (X1 Y1)))
//       an R64 block: (W H "P" RAW) with RAW the W x H three-byte pixels
//       of PATH.d/LEVEL/X0_Y0.rgb, whose size must be W x H x 3
//
// The client sends (List (List (Get ...) ...)) for the sub-tiles of a CR
// node and (List (Get ...)) for an R64 node; the batch List answers them
// form by form. A block is at most kMaxSide pixels on a side. Any other
// Get is the catalogue's.
#include "builtins/registry/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "server/catalogue_worker.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"

#include <cmath>
#include <string>

namespace {

constexpr std::int64_t kMaxSide = 256;

bool integer_of(qn_sexp* value, std::int64_t* out) {
  if (get_type(value) == SEXP_INTEGER) {
    *out = as_integer(value)->value;
    return true;
  }
  if (get_type(value) == SEXP_FLOATING && std::isfinite(as_floating(value)->value) &&
      as_floating(value)->value == std::floor(as_floating(value)->value) && std::fabs(as_floating(value)->value) < 1e9) {
    *out = static_cast<std::int64_t>(as_floating(value)->value);
    return true;
  }
  return false;
}

bool corner_of(qn_sexp* value, std::int64_t* x, std::int64_t* y) {
  return get_type(value) == SEXP_PAIR && list_length(value) == 2 && integer_of(item(value, 0), x) &&
         integer_of(item(value, 1), y);
}

qn_sexp* read_file(qn_sexp* form, const std::string& file, std::string* contents) {
  data_server* server = the_data_server();
  if (server == nullptr) return server_error(form, kErrInvalidParameter, "Get", "no catalogue");
  catalogue_status status = read_on_worker(server->catalogue, file, contents);
  if (status != catalogue_status::ok) return server_error(form, kErrInvalidParameter, "Get", catalogue_status_text(status), file);
  return nullptr;
}

qn_sexp* cr_tile(qn_sexp* form, const std::string& path, std::int64_t level, std::int64_t x, std::int64_t y) {
  const std::string file = catalogue_folder::file_part(path) + ".d/" + std::to_string(level) + "/" + std::to_string(x) +
                           "_" + std::to_string(y) + ".t";
  std::string bytes;
  if (qn_sexp* error = read_file(form, file, &bytes)) return error;
  log_request("Get:cr", 1, "level=" + std::to_string(level) + " x=" + std::to_string(x) + " y=" + std::to_string(y) +
                               " bytes=" + std::to_string(bytes.size()),
              form);
  return get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

qn_sexp* r64_block(qn_sexp* form, const std::string& path, std::int64_t level, qn_sexp* rect) {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (get_type(rect) != SEXP_PAIR || list_length(rect) != 2 || !corner_of(item(rect, 0), &x0, &y0) ||
      !corner_of(item(rect, 1), &x1, &y1))
    return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH LEVEL ((X0 Y0) (X1 Y1)))");
  const std::int64_t w = x1 - x0, h = y1 - y0;
  if (x0 < 0 || y0 < 0 || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    return server_error(form, kErrInvalidParameter, "Get", "too large", "a block of at most 256 x 256 pixels");
  const std::string file = catalogue_folder::file_part(path) + ".d/" + std::to_string(level) + "/" + std::to_string(x0) +
                           "_" + std::to_string(y0) + ".rgb";
  std::string bytes;
  if (qn_sexp* error = read_file(form, file, &bytes)) return error;
  if (bytes.size() != static_cast<std::size_t>(w * h * 3))
    return server_error(form, kErrInvalidParameter, "Get", "no such block", file);
  log_request("Get:r64", 1, "level=" + std::to_string(level) + " x=" + std::to_string(x0) + " y=" + std::to_string(y0) +
                                " pixels=" + std::to_string(w * h),
              form);
  GcScope scope("r64_block");
  return scope.keep(list(get_integer(w, nullptr), get_integer(h, nullptr), utf8_string("P"),
                         get_raw(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
}

QN_NATIVE(sv_Qzr64Get) {
  const int length = list_length(form);
  if (length != 4 && length != 5) {
    GcScope scope("qzr64 plain get");
    qn_sexp* values = nullptr;
    qn_sexp* tail = nullptr;
    for (qn_sexp* cell = form; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      qn_sexp* value = cell == form ? as_pair(cell)->car : eval(env, as_pair(cell)->car);
      if (is_error(value)) return value;
      qn_sexp* link = cons(value, nullptr);
      if (tail == nullptr) values = scope.keep(link);
      else as_pair(tail)->cdr = link;
      tail = link;
    }
    return plain_get(env, values, attributes);
  }
  ActiveRequest request;
  GcScope scope("qzr64 get");
  std::string path;
  std::int64_t level = 0;
  qn_sexp* path_value = scope.keep(eval(env, item(form, 1)));
  qn_sexp* level_value = scope.keep(eval(env, item(form, 2)));
  if (!string_value_text(path_value, &path) || !integer_of(level_value, &level) || level < 0 || level > 31)
    return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH LEVEL ...)");
  if (length == 5) {
    std::int64_t x = 0, y = 0;
    if (!integer_of(scope.keep(eval(env, item(form, 3))), &x) || !integer_of(scope.keep(eval(env, item(form, 4))), &y) ||
        x < 0 || y < 0)
      return server_error(form, kErrTypeMismatch, "Get", "type missmatch", "(Get PATH LEVEL X Y)");
    return cr_tile(form, path, level, x, y);
  }
  qn_sexp* rect = scope.keep(eval(env, item(form, 3)));
  if (is_error(rect)) return rect;
  return r64_block(form, path, level, rect);
}

}  // namespace

void register_qzr64_builtins(qnisp_env* env) { register_native(env, "Get", &sv_Qzr64Get, 0, nullptr, 1, 0x7fffffff); }
