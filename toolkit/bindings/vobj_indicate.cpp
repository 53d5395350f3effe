// VqzIndicate: the level indicator, its gauges described by attributes
// "indicate.ary" RANGE "." PROPERTY (.raw, .name, .levels, .pitch, .elr
// and the meter's .set and .delta).
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/blocks/indicate.h"

#include <cstdio>
#include <string>

namespace {

// Builds an indicator from attributes that each address a range of gauges. The native walks the
// attribute list in order and lets apply_attribute write into one status and one meter record,
// while two bit masks collect which gauges were touched. The filled record then goes to
// get_refered_object, and an integer result from it leads to the id list of a new indicator. The
// status record holds image references along the way, so each exit of the native releases it.
std::string script_file_of(qn_sexp* form) {
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

// One attribute applied to every gauge of its range; an error value when
// a raw image symbol evaluated to one.
qn_sexp* apply_attribute(qnisp_env* env, qn_sexp* form, const std::string& file, const qn_sym_field* field,
                         VqzIndicateCreate* record, VqzIndicateStatus* status, VqzIndicateMeter* meter) {
  int first = 0;
  int last = 0;
  VqzIndicateProperty property;
  // A name that does not parse as a gauge attribute is skipped without an error, because the same
  // list is also handed to get_refered_object.
  if (!vqz_parse_indicate_attribute(vobj_bytes(field->name), &first, &last, &property)) return nullptr;
  std::string text = vobj_bytes(field->value);
  VImage* image = nullptr;
  if (property == VqzIndicateProperty::Raw) {
    qn_sexp* error = nullptr;
    image = get_image_from_lchar(&error, env, file, field->value);
    if (error != nullptr)
      return error_at(form, kErrVobjToolkit, "VqzIndicate",
                      List(str_value("invalid param of attribute ::"), str_value("image error"), kListEnd));
  }
  s_rect elr;
  if (property == VqzIndicateProperty::Elr) {
    short r[4] = {0, 0, 0, 0};
    // Components that do not parse stay 0, so "4,8" gives {4, 8, 0, 0}.
    std::sscanf(text.c_str(), "%hd,%hd,%hd,%hd", &r[0], &r[1], &r[2], &r[3]);
    elr = {r[0], r[1], r[2], r[3]};
  }
  for (int i = first; i <= last; ++i) {
    VqzIndicateImage& g = status->gauge[i];
    switch (property) {
      case VqzIndicateProperty::Raw:
        // Each gauge holds a reference of its own, and a repeated raw attribute drops the earlier
        // one. Dropping before taking is fine even for the same image, since the local reference
        // keeps it alive. A null image empties the slot.
        if (g.image != nullptr) v_image_unref(g.image);
        g.image = image != nullptr ? v_image_ref(image) : nullptr;
        break;
      case VqzIndicateProperty::Name:
        g.name = text;
        g.has_name = true;
        break;
      case VqzIndicateProperty::Levels: g.levels = vobj_atoi(field->value); break;
      case VqzIndicateProperty::Pitch: g.pitch = vobj_atoi(field->value); break;
      case VqzIndicateProperty::Elr: g.element = elr; break;
      case VqzIndicateProperty::Set:
      case VqzIndicateProperty::Delta:
        // One value per gauge, shared by its set and add bits.
        meter->level[i] = vobj_atoi(field->value);
        record->meter_mask |= property == VqzIndicateProperty::Set ? vqz_meter_set_bit(i) : vqz_meter_add_bit(i);
        // Meter values are recorded in meter_mask alone, so they must not reach the status mask
        // below the switch.
        continue;
      default: continue;
    }
    // One bit per gauge: the range 2 to 3 adds 0x4 and 0x8, which is 0xC.
    record->status_mask |= 1u << i;
  }
  // Drops the reference obtained while loading; the gauges keep theirs.
  if (image != nullptr) v_image_unref(image);
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_VqzIndicate) {
  VqzIndicateStatus status;
  VqzIndicateMeter meter;
  VqzIndicateCreate record{&status, 0, &meter, 0};
  std::string file = script_file_of(form);
  for (const qn_sym_field* f = attributes; f != nullptr; f = f->next) {
    if (qn_sexp* e = apply_attribute(env, form, file, f, &record, &status, &meter)) {
      status.release();
      return e;
    }
  }
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VqzIndicate", &st, 0, &record,
                                    vobj_class_of<VqzIndicate>(VT_QZ_INDICATE));
  if (is_error(got)) {
    status.release();
    return got;
  }
  if (get_type(got) != SEXP_INTEGER) {
    // An indicator cannot be changed after creation: a referring form
    // destroys it and reports why.
    VExError r = static_cast<VqzIndicate*>(obj)->set_indicate_status(&status, record.status_mask);
    status.release();
    obj->destroy();
    return vobj_get_error(r, form);
  }
  status.release();
  return vobj_get_id_list(st.id, nullptr, attributes, 0);
}

void init_vobj_indicate(qnisp_env* env) { register_native(env, "VqzIndicate", &vobj_VqzIndicate, 0, nullptr, 1, 1); }
