// The four settings records of the map-frame widget and their flags. All
// settings travel through them: the creator fills them from attributes,
// other widgets (the query list) from their own state, and each status
// operation reads or applies the fields its flag mask names.
#pragma once

#include "runtime/lstring.h"
#include "toolkit/s_rect.h"
#include "toolkit/vobject.h"

#include <cstdint>

struct VImage;
struct query_thread;
struct lc_writing_style;
class VMarshaler;
class VRadioButton;

// The information handler: (widget, handler data, list of information
// values).
using flame_info_handler = void (*)(VObject* widget, void* data, void* list);

// Flame settings.
enum : std::uint32_t {
  kFlameStyle = 0x1,
  kFlameDefaultWs = 0x2,
  kFlameZoomIn = 0x4,
  kFlameZoomOut = 0x8,
  kFlameGrabButton = 0x10,
  kFlameRotateButton = 0x20,
  kFlameClickButton = 0x40,
  kFlameButtonsControl = 0x80,
  kFlameIndicate = 0x100,
  kFlameIndicateTree = 0x200,
  kFlameEyeImage = 0x400,
  kFlameInfoImage = 0x800,
  kFlameBaseImage = 0x1000,
  kFlameInfoHandler = 0x2000,
  kFlameSelectMode = 0x4000,
  kFlameSpare = 0x8000,
  // A creation flag only: a focus view around the drawing area.
  kFlameFocus = 0x10000,
};

enum : std::int32_t { kStyleOnFlameButton = 1, kStyleExFlameButton = 2 };
enum : std::int32_t { kSelectGrab = 1, kSelectRotate = 2, kSelectClick = 3 };

struct VqzFlameStatus {
  std::int32_t style = 0;
  lc_writing_style* default_ws = nullptr;
  VObject* zoom_in = nullptr;
  VObject* zoom_out = nullptr;
  VObject* grab_button = nullptr;    // radio buttons
  VObject* rotate_button = nullptr;
  VObject* click_button = nullptr;
  VMarshaler* buttons_control = nullptr;
  VObject* indicate = nullptr;       // a level indicator
  VObject* indicate_tree = nullptr;  // a QN tree view
  VImage* eye_image = nullptr;
  s_rect eye_rect[2];
  VImage* info_image = nullptr;
  s_rect info_rect[2];
  VImage* base_image = nullptr;
  s_rect base_rect[5];
  flame_info_handler info_handler = nullptr;
  void* info_data = nullptr;
  std::int32_t select_mode = 0;
  std::uint32_t spare = 0;
};

// Switch settings; peripheral and parameter are kept and returned only.
enum : std::uint32_t {
  kSwitchFormat = 0x1,
  kSwitchQuality = 0x2,
  kSwitchPeripheral = 0x4,
  kSwitchParameter = 0x8,
  kSwitchAgentUrl = 0x10,
  kSwitchMode = 0x20,
};

struct VqzFlameSwitchStatus {
  l_char* format = nullptr;
  l_char* quality = nullptr;
  l_char* peripheral = nullptr;
  l_char* parameter = nullptr;
  l_char* agent_url = nullptr;
  std::int32_t mode = 0;  // 0 idle, 1 local, 2 remote
};
// Frees the texts of a record filled by get_switch_status.
void free_VqzFlameSwitchStatus(VqzFlameSwitchStatus* status);

// Radar settings.
enum : std::uint32_t {
  kRadarGetQuery = 0x1,
  kRadarSetQuery = 0x2,
  kRadarReplaceQuery = 0x4,
  kRadarInsertQuery = 0x8,
  kRadarDeleteQuery = 0x10,
  kRadarConditionEvent = 0x20,
  kRadarLoadingStatus = 0x40,
};

struct switch_loading_status;

struct VqzFlameRadarStatus {
  query_thread* set_list = nullptr;
  query_thread* insert_list = nullptr;
  query_thread* replace_list = nullptr;
  std::int32_t delete_id = 0;
  std::int32_t result = 0;
  query_thread* query_list = nullptr;
  void (*condition_callback)(query_thread* change, void* argument) = nullptr;
  void* condition_data = nullptr;
  switch_loading_status* loading = nullptr;  // the caller's record, for flag 0x40
};

// Coordinate settings.
enum : std::uint32_t {
  kCrdStatusWord = 0x1,
  kCrdLayerCount = 0x2,
  kCrdBaseRect = 0x4,
  kCrdCentre = 0x8,
  kCrdRotation = 0x10,
  kCrdResolution = 0x20,
  kCrdUnit = 0x40,
  kCrdMapType = 0x80,
  kCrdBaseLayer = 0x100,
  kCrdLayers = 0x200,
  kCrdGlobeRadius = 0x400,
  kCrdTarget = 0x800,
};

struct VqzFlameLayers {
  VqzFlameLayers* next = nullptr;
  std::int32_t id = 0;
  l_char* entry_url = nullptr;
  l_char* target_url = nullptr;
  std::int32_t flags = 0;  // 0x40 hidden, 0x80 base layer, 0x100 base lock
};
void free_VqzFlameLayers(VqzFlameLayers* list);

struct VqzFlameCoordinateStatus {
  std::int32_t status_word = 0;
  std::int32_t layer_count = 0;
  float base_rect[4] = {};
  float centre[2] = {};
  float rotation = 0;
  float resolution = 0;
  l_char* unit = nullptr;
  std::int32_t map_type = 0;  // 1 plane, 2 globe
  std::int32_t base_layer = 0;
  VqzFlameLayers* layers = nullptr;
  float globe_radius = 0;
  l_char* target = nullptr;
};
// Frees the unit (0x40), the layers (0x200) and the target (0x800).
void free_VqzFlameCoordinateStatus(VqzFlameCoordinateStatus* status, std::uint32_t flags);

// The creation record the creator hands to the widget.
struct VqzFlameCreate {
  const VqzFlameStatus* settings = nullptr;
  std::uint32_t flags = 0;
};
