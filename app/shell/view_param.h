// The viewer's start parameters, the builtins that record them while the
// parameter file "daviri.param" of the preferences folder is evaluated,
// and the file's two texts: the parameters written back (qv-set-status)
// and the built-in default (qv-reset-status).
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>
#include <string>

struct view_param_t {
  qn_sexp* initial_query = nullptr;
  qn_sexp* default_conditions = nullptr;
  std::int32_t window_w = 0, window_h = 0;
  std::int32_t font_size = 0;
  std::string http_client;
  std::int32_t dqz_pixels = 0;
  // The texts, in UTF-8; empty when never set.
  std::string lang, theme, start_point_url, gateway;
  bool lang_set = false;
  std::int32_t gateway_port = 0;
};
extern view_param_t view_param;

// The parameter environment with its builtins (and "indicate" in Env0),
// installed as the special environment of resource id 4; then the text
// layout engine and the style cache. Once, during the viewer's start.
void init_init();
// The environment and builtins alone (tests).
void init_param_builtins();
extern qnisp_env* param_env;

// A parameter file longer than this is not read: it is reported and the
// defaults stand in for it.
constexpr std::int64_t kParamFileLimit = 1 << 20;

// The preferences folder's files.
std::string param_file_path();

// The text qv-set-status writes for the parameters as they stand (the
// language is taken as "ja" when never set).
std::string param_status_text();
// The text qv-reset-status writes: the defaults, naming the world map and
// the metadata namespace of the given server base ("qnp://HOST:PORT").
std::string param_default_text(const std::string& server_base);

// Writes a text as a private file (0600, no symbolic link followed); false
// with the reason on standard error when it cannot.
bool write_private_file(const std::string& path, const std::string& text);

// (preference FORM...) of the parameter file; a missing file gives
// (preference). A file that is damaged or too long is reported on standard
// error and the forms of the default text stand in for it; the file
// itself is left as it is.
qn_sexp* read_param_file();
// (preference FORM...) of the default text.
qn_sexp* default_param_forms();

// Clears the record (tests).
void reset_view_param();
