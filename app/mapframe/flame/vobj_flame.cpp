// VqzFlameStandard: the creator of the map-frame widget. Its attributes
// fill the four settings records, read in the order switch, flame, radar,
// coordinates; the widget is made (or reused) and the records applied in
// that order, and any failure there destroys the widget.
#include "app/mapframe/flame/vobj_flame.h"

#include "app/mapframe/flame/flame_internal.h"
#include "builtins/registry/support.h"
#include "lang/builtin/builtins.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/reader/read_context.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/style/style.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/blocks/marshaler.h"
#include "viewer/radar/query_thread.h"

#include <cstdio>
#include <string>

namespace {

// Turns the attributes of one creator form into a widget. Four readers fill a flame_form, each
// setting a flag for every value it found and returning the name of the first failing attribute,
// or an empty string. The native function then has the object made or looked up, applies the
// records under their flags, and frees what the form still holds on every way out. Flags matter
// throughout: a value whose attribute was absent has its flag clear.
constexpr const char* kCreator = "VqzFlameStandard";

// Everything read from one form, with a flag word beside each record. It owns its image
// references, copied texts, query threads and coordinate record until release_images and
// free_records are called; there is no destructor to do it. The free list is handled apart,
// because a widget that was made takes it over.
struct flame_form {
  VqzFlameSwitchStatus sw;
  std::uint32_t sw_flags = 0;
  VqzFlameStatus flame;
  std::uint32_t flame_flags = 0;
  VqzFlameRadarStatus radar;
  std::uint32_t radar_flags = 0;
  VqzFlameCoordinateStatus crd;
  std::uint32_t crd_flags = 0;
  VObject::FreeList* free_list = nullptr;
  // Releases the image references read so far.
  void release_images() {
    // Clearing each pointer makes a second call harmless, and lets this run after a reader stopped
    // halfway.
    for (VImage** image : {&flame.eye_image, &flame.info_image, &flame.base_image}) {
      if (*image != nullptr) v_image_unref(*image);
      *image = nullptr;
    }
  }
  void free_records() {
    for (l_char** t : {&sw.format, &sw.quality, &sw.peripheral, &sw.parameter, &sw.agent_url})
      if (*t != nullptr) d_f_ree(*t), *t = nullptr;
    free_query_thread(radar.set_list);
    free_query_thread(radar.insert_list);
    free_query_thread(radar.replace_list);
    free_query_thread(radar.query_list);
    // Clears the list pointers just freed, so that none is left dangling in the form.
    radar = {};
    free_VqzFlameCoordinateStatus(&crd, crd_flags);
  }
};

// Builds the error value a failed form answers with. The name is whatever the reader returned, so
// for a bad query the message ends in "invalid query" instead of an attribute.
qn_sexp* attribute_error(qn_sexp* form, const std::string& name) {
  return error_at(form, kErrVobjToolkit, kCreator,
                  List(str_value("invalid param of attribute ::"), n_get_string(name.c_str()), kListEnd));
}

std::string script_file_of(qn_sexp* form) {
  // A form that was not read from a named source gives an empty file name.
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

// The name of the first failing attribute, or empty.
std::string VqzFlame_get_sw_from_sf(const qn_sym_field* attributes, flame_form* f) {
  static const struct {
    const char* name;
    l_char* VqzFlameSwitchStatus::*field;
    std::uint32_t flag;
  } texts[] = {{"flame.switch.Format", &VqzFlameSwitchStatus::format, kSwitchFormat},
               {"flame.switch.Quality", &VqzFlameSwitchStatus::quality, kSwitchQuality},
               {"flame.switch.Peripheral", &VqzFlameSwitchStatus::peripheral, kSwitchPeripheral},
               {"flame.switch.Parameter", &VqzFlameSwitchStatus::parameter, kSwitchParameter},
               {"flame.switch.AgentURL", &VqzFlameSwitchStatus::agent_url, kSwitchAgentUrl}};
  for (const auto& t : texts) {
    if (const l_char* v = vobj_attr(attributes, t.name)) {
      // The form keeps its own copy, which free_records releases. For example flame.switch.Quality
      // with the value "70" puts a copy of "70" in sw.quality and adds kSwitchQuality to sw_flags.
      f->sw.*t.field = ll_copy_str(v);
      f->sw_flags |= t.flag;
    }
  }
  if (const l_char* v = vobj_attr(attributes, "flame.switch.Mode")) {
    std::string mode = vobj_bytes(v);
    // The comparison is exact, so "local" is refused; the flag is set only after a known word.
    if (mode == "Idle") f->sw.mode = kSwitchIdle;
    else if (mode == "Local") f->sw.mode = kSwitchLocal;
    else if (mode == "Remote") f->sw.mode = kSwitchRemote;
    else return "flame.switch.Mode";
    f->sw_flags |= kSwitchMode;
  }
  return {};
}

// Reads one image group: the image, then its rectangles (a grid needs the
// image's size).
std::string image_group(qnisp_env* env, const std::string& file, const qn_sym_field* attributes,
                        const std::string& group, VImage** image, s_rect* rects, int room, std::uint32_t flag,
                        flame_form* f) {
  // Without the .raw attribute the whole group is skipped, and rectangles given alone have no
  // effect.
  const l_char* raw = vobj_attr(attributes, (group + ".raw").c_str());
  if (raw == nullptr) return {};
  qn_sexp* error = nullptr;
  *image = get_image_from_lchar(&error, env, file, raw);
  // From here on the image stays in the form even if a rectangle fails, and release_images drops
  // it.
  if (error != nullptr || *image == nullptr) return group + ".raw";
  f->flame_flags |= flag;
  // room is the length of the rects array. For flame.IndicateTreeBase it is 5, so the names run
  // from .elr0 to .elr4; an absent one leaves its rectangle unchanged.
  for (int i = 0; i < room; ++i) {
    std::string name = group + ".elr" + std::to_string(i);
    if (const l_char* v = vobj_attr(attributes, name.c_str()))
      if (!get_elr(&rects[i], vobj_bytes(v), *image)) return name;
  }
  // Read after the numbered rectangles and into the same array, so where both forms are given this
  // one prevails.
  if (const l_char* v = vobj_attr(attributes, (group + ".elr").c_str()))
    if (!get_elr_ary(rects, room, vobj_bytes(v), *image)) return group + ".elr";
  return {};
}

std::string object_attribute(qnisp_env* env, const qn_sym_field* attributes, const char* name, VObject** out,
                             std::uint32_t flag, flame_form* f) {
  // An absent attribute is no failure and leaves the flag clear, while a name that finds no object
  // fails with the attribute's name.
  const l_char* v = vobj_attr(attributes, name);
  if (v == nullptr) return {};
  *out = get_object_from_name(env, v);
  if (*out == nullptr) return name;
  f->flame_flags |= flag;
  return {};
}

std::string VqzFlame_get_flame_from_sf(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                                       flame_form* f) {
  VqzFlameStatus& s = f->flame;
  if (const l_char* v = vobj_attr(attributes, "flame.Style")) {
    std::string style = vobj_bytes(v);
    if (style == "onFlameButton") s.style = kStyleOnFlameButton;
    else if (style == "exFlameButton") s.style = kStyleExFlameButton;
    else return "flame.Style";
    f->flame_flags |= kFlameStyle;
  }
  if (const l_char* v = vobj_attr(attributes, "flame.DefaultWS")) {
    s.default_ws = get_ws(v);
    if (s.default_ws == nullptr) return "flame.DefaultWS";
    f->flame_flags |= kFlameDefaultWs;
  }
  static const struct {
    const char* name;
    VObject* VqzFlameStatus::*field;
    std::uint32_t flag;
  } objects[] = {{"flame.ZoomIn", &VqzFlameStatus::zoom_in, kFlameZoomIn},
                 {"flame.ZoomOut", &VqzFlameStatus::zoom_out, kFlameZoomOut},
                 {"flame.GrabModeButton", &VqzFlameStatus::grab_button, kFlameGrabButton},
                 {"flame.RotateModeButton", &VqzFlameStatus::rotate_button, kFlameRotateButton},
                 {"flame.ClickModeButton", &VqzFlameStatus::click_button, kFlameClickButton},
                 {"flame.IndicateObj", &VqzFlameStatus::indicate, kFlameIndicate},
                 {"flame.IndicateTreeObj", &VqzFlameStatus::indicate_tree, kFlameIndicateTree}};
  for (const auto& o : objects) {
    std::string failed = object_attribute(env, attributes, o.name, &(s.*o.field), o.flag, f);
    if (!failed.empty()) return failed;
  }
  if (const l_char* v = vobj_attr(attributes, "flame.ButtonsControl")) {
    // The attribute holds a marshaler's number; one that yields no marshaler is an error.
    s.buttons_control = VMarshaler::id2marshaler(vobj_atoi(v));
    if (s.buttons_control == nullptr) return "flame.ButtonsControl";
    f->flame_flags |= kFlameButtonsControl;
  }
  const std::string file = script_file_of(form);
  // All three groups are read before the loop looks at the first result, since the list is built
  // in full. A failure in the eye group therefore does not stop the base image from being loaded;
  // it is kept in the form and released with the others. The first failure in list order is
  // reported.
  for (std::string failed :
       {image_group(env, file, attributes, "flame.IndicateTreeEye", &s.eye_image, s.eye_rect, 2, kFlameEyeImage, f),
        image_group(env, file, attributes, "flame.IndicateTreeInfo", &s.info_image, s.info_rect, 2, kFlameInfoImage,
                    f),
        image_group(env, file, attributes, "flame.IndicateTreeBase", &s.base_image, s.base_rect, 5, kFlameBaseImage,
                    f)})
    if (!failed.empty()) return failed;
  if (const l_char* v = vobj_attr(attributes, "flame.OAttributeHandler")) {
    VSysArgTranslator* record = get_vsat(env, v, "OAttributeHandler");
    if (record == nullptr) return "OAttributeHandler";
    // The translator quotes the handler's argument before it reaches the script's function.
    record->translator = &vsat_VqzFlameStandard_translator;
    insert_vsat_list(record);
    // The record joins the free list at once, so that a later failure, such as an unknown
    // flame.SelectMode, still releases it.
    f->free_list = new VObject::FreeList{record, &free_VSysArgTranslator, f->free_list};
    // Handler and data travel under one flag, as the glue function needs this record to find what
    // to call.
    s.info_handler = &vobj_callback_glue;
    s.info_data = record;
    f->flame_flags |= kFlameInfoHandler;
  }
  if (const l_char* v = vobj_attr(attributes, "flame.SelectMode")) {
    std::string mode = vobj_bytes(v);
    if (mode == "GrabMode") s.select_mode = kSelectGrab;
    else if (mode == "RotateMode") s.select_mode = kSelectRotate;
    else if (mode == "ClickMode") s.select_mode = kSelectClick;
    else return "flame.SelectMode";
    f->flame_flags |= kFlameSelectMode;
  }
  // Only "on" has an effect; any other value is passed over without an error.
  if (const l_char* v = vobj_attr(attributes, "flame.Focus"))
    if (vobj_bytes(v) == "on") f->flame_flags |= kFlameFocus;
  return {};
}

// A query variable's value as threads; "invalid query" for an error value
// or a form that is no query.
std::string query_attribute(qnisp_env* env, const qn_sym_field* attributes, const char* name, query_thread** out,
                            std::uint32_t flag, flame_form* f) {
  // The attribute names a variable, which is evaluated in env; its value is what gets converted.
  // An absent attribute succeeds with the flag clear.
  const l_char* v = vobj_attr(attributes, name);
  if (v == nullptr) return {};
  qn_sexp* value = nullptr;
  if (_eval_symbol(&value, env, v) != 0 || is_error(value)) return "invalid query";
  *out = sexp_to_q_thread(value);
  if (*out == nullptr) return "invalid query";
  // Set only after the conversion worked, so a flagged list is never null.
  f->radar_flags |= flag;
  return {};
}

std::string VqzFlame_get_flame_radar_from_sf(qnisp_env* env, const qn_sym_field* attributes, flame_form* f) {
  // Presence alone asks for the query; the value is not looked at.
  if (vobj_attr(attributes, "flame.RadarGetQuery") != nullptr) f->radar_flags |= kRadarGetQuery;
  // As with the images, all three queries are evaluated before the first result is tested. Lists
  // converted after a failed one are still in the radar record, where free_records finds them.
  for (std::string failed :
       {query_attribute(env, attributes, "flame.RadarInsertQuery", &f->radar.insert_list, kRadarInsertQuery, f),
        query_attribute(env, attributes, "flame.RadarSetQuery", &f->radar.set_list, kRadarSetQuery, f),
        query_attribute(env, attributes, "flame.RadarReplaceQuery", &f->radar.replace_list, kRadarReplaceQuery, f)})
    if (!failed.empty()) return failed;
  if (const l_char* v = vobj_attr(attributes, "flame.RadarDeleteQueryByNo")) {
    // The word "all" becomes -1, and anything else is read as a number: "12" gives 12.
    f->radar.delete_id = vobj_bytes(v) == "all" ? -1 : vobj_atoi(v);
    f->radar_flags |= kRadarDeleteQuery;
  }
  return {};
}

// Up to `count` floats separated by commas.
void read_floats(const l_char* text, float* out, int count) {
  std::string bytes = vobj_bytes(text);
  const char* p = bytes.c_str();
  // Stops at the last comma or after count values. With count 4, "10,20" fills out[0] and out[1]
  // and leaves the other two as they were. An empty place keeps its position: "10,,30" leaves
  // out[1] alone and puts 30 in out[2].
  for (int i = 0; i < count; ++i) {
    std::sscanf(p, "%f", &out[i]);
    p = std::strchr(p, ',');
    if (p == nullptr) break;
    ++p;
  }
}

// Has no failing case, hence no result: text that is no number leaves the field as it was, and the
// flag is set all the same.
void VqzFlame_get_flame_coordinate_from_sf(const qn_sym_field* attributes, flame_form* f) {
  static const struct {
    const char* name;
    int count;
    std::uint32_t flag;
  } numbers[] = {{"flame.crd.FlameBaseRect", 4, kCrdBaseRect},
                 {"flame.crd.FlameBaseCenter", 2, kCrdCentre},
                 {"flame.crd.FlameBaseRotate", 1, kCrdRotation},
                 {"flame.crd.FlameBaseResolution", 1, kCrdResolution}};
  for (const auto& n : numbers) {
    const l_char* v = vobj_attr(attributes, n.name);
    if (v == nullptr) continue;
    // count must fit the field chosen here: four floats for the rectangle, two for the centre, and
    // one each for rotation and resolution.
    float* out = n.flag == kCrdBaseRect ? f->crd.base_rect
                 : n.flag == kCrdCentre ? f->crd.centre
                 : n.flag == kCrdRotation ? &f->crd.rotation
                                          : &f->crd.resolution;
    read_floats(v, out, n.count);
    f->crd_flags |= n.flag;
  }
  if (const l_char* v = vobj_attr(attributes, "flame.crd.Target")) {
    // A copy owned by the form, released through the coordinate record in free_records.
    f->crd.target = ll_copy_str(v);
    f->crd_flags |= kCrdTarget;
  }
}

// Coordinate settings given while the switch is idle cannot warp: the
// error names the missing attribute instead of a bare code.
bool needs_mode(const flame_form& f, VqzFlameStandard* widget) {
  if (f.crd_flags == 0) return false;
  VqzFlameSwitchStatus st;
  // Asked of the widget and not of the form, so a mode set earlier on a reused widget counts. If
  // the mode cannot be read the answer is false, and set_coordinate_status is left to report its
  // own error.
  if (widget->get_switch_status(&st, kSwitchMode).code != 0) return false;
  return st.mode == kSwitchIdle;
}

}  // namespace

qn_sexp* vsat_VqzFlameStandard_translator(VObject*, void* argument) {
  // The quote makes the evaluator hand the list over as data; without it the list would be
  // evaluated as a call.
  return List(n_get_symbol("quote"), static_cast<qn_sexp*>(argument), kListEnd);
}

QN_NATIVE(vobj_VqzFlameStandard) {
  flame_form f;
  std::string failed = VqzFlame_get_sw_from_sf(attributes, &f);
  if (failed.empty()) failed = VqzFlame_get_flame_from_sf(env, form, attributes, &f);
  if (failed.empty()) failed = VqzFlame_get_flame_radar_from_sf(env, attributes, &f);
  if (failed.empty()) VqzFlame_get_flame_coordinate_from_sf(attributes, &f);
  // The readers run only while failed is empty, so at most one name arrives here. No object exists
  // yet, and the form must release everything itself, the free list included.
  if (!failed.empty()) {
    f.release_images();
    vobj_free_list_release(f.free_list);
    f.free_records();
    return attribute_error(form, failed);
  }
  // Only points into f, so f has to outlive the creation call; create_do reads the focus flag from
  // it and create_do_out_of_lock the settings.
  VqzFlameCreate record{&f.flame, f.flame_flags};
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, kCreator, &st, 0, &record,
                                    vobj_class_of<VqzFlameStandard>(VT_QZ_FLAME));
  if (is_error(got)) {
    f.release_images();
    vobj_free_list_release(f.free_list);
    f.free_records();
    return got;
  }
  // From here the free list belongs to the object. The failure path below must not release it
  // again and only destroys the object.
  obj->free_on_release_list(f.free_list);
  auto* widget = static_cast<VqzFlameStandard*>(obj);
  // A string as the result marks an object that already existed; it decides both whether the flame
  // settings are applied here and what is returned.
  const bool reused = get_type(got) == SEXP_STRING;
  VExError r = widget->set_switch_status(&f.sw, f.sw_flags);
  // A new widget was given these settings during its creation, so only a reused one needs them
  // now. Focus is left out because it shapes the widget's structure, which is fixed when it is
  // created.
  if (r.code == 0 && reused) r = widget->set_flame_status(&f.flame, f.flame_flags & ~kFlameFocus);
  if (r.code == 0) r = widget->set_radar_status(&f.radar, f.radar_flags);
  qn_sexp* answer = nullptr;
  // Runs after set_switch_status, so a flame.switch.Mode in the same form is already in force.
  // Example: flame.crd.FlameBaseCenter on a widget still idle gives an error naming
  // flame.switch.Mode, and the coordinates are not tried.
  if (r.code == 0 && needs_mode(f, widget)) {
    answer = attribute_error(form, "flame.switch.Mode");
  } else if (r.code == 0) {
    r = widget->set_coordinate_status(&f.crd, f.crd_flags);
  }
  // Done before the result is examined, so success and failure share one release.
  f.release_images();
  f.free_records();
  if (answer != nullptr || r.code != 0) {
    // Destroys a reused widget too, not just one made by this form.
    obj->destroy();
    return answer != nullptr ? answer : vobj_get_error(r, form);
  }
  // A reused object yields no new id list; null tells the caller there is nothing to add.
  if (reused) return nullptr;
  return vobj_get_id_list(st.id, nullptr, attributes, 0);
}

void init_vobj_VqzFlameStandard(qnisp_env* environment) {
  register_native(environment, kCreator, &vobj_VqzFlameStandard, 0, nullptr, 1, 1);
}

void init_flame_creators() {
  // The module start comes first, so the locks and the event queue exist before any form can
  // create a widget.
  init_VqzFlameStandard();
  init_vobj_VqzFlameStandard(vobj_env);
}
