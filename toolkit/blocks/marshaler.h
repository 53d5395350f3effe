// The value marshaler: links the values of several toolkit objects by
// rules, without language code in between. When one of its objects
// changes its value, the rules whose conditions now hold set other
// objects' values, show, hide, enable or disable them, and set the
// marshaler's own values, which handlers may watch.
#pragma once

#include "toolkit/blocks/marshal_rules.h"
#include "toolkit/vobject.h"

#include <cstdint>
#include <vector>

class VMarshaler {
 public:
  VMarshaler(int n_obj, int n_val);
  ~VMarshaler();
  VMarshaler(const VMarshaler&) = delete;
  VMarshaler& operator=(const VMarshaler&) = delete;

  std::int32_t get_id() const { return id_; }
  static VMarshaler* id2marshaler(std::int32_t id);
  static int live_count();

  // 0, or -1 for a slot out of range or an object whose handlers or value
  // cannot be had.
  int set_target(int index, VObject* object);
  // Stores rule `index` (conditions n_obj, values n_val, actions n_obj
  // words); an initial rule is carried out once, now.
  int set_action(int index, const std::uint32_t* conditions, const std::uint32_t* values,
                 const std::uint32_t* actions);
  // The handler gets {value index, new value} (two 32-bit words).
  int set_event_handler(int index, VObject* object, VHandlerFunc function, void* data);
  std::uint32_t get_value(int index) const;

  // The evaluation of a change of slot `slot` to `value`; `own` when it is
  // the object's own value event.
  void evaluate(int slot, std::uint32_t value, bool own);

  // Nested evaluations deeper than this stop with a log line: rules that
  // keep changing each other's objects would otherwise recurse without end.
  static constexpr int kMaxDepth = 64;
  // Evaluations stopped at the depth bound so far (tests).
  static int depth_stops;

 private:
  struct Handler {
    VObject* object = nullptr;
    VHandlerFunc function = nullptr;
    void* data = nullptr;
  };
  static void value_handler(VObject* object, void* data, void* argument);
  static void destroy_handler(VObject* object, void* data, void* argument);
  void install(VObject* object, bool on);
  void change_object(VObject* object, std::uint32_t flags, const VObjectStatus& st);
  int slot_of(VObject* object) const;
  void apply_initial(const std::vector<std::uint32_t>& rule);

  std::int32_t id_ = 0;
  int n_obj_;
  int n_val_;
  std::vector<std::uint32_t> object_values_;
  std::vector<VObject*> targets_;
  std::vector<std::vector<std::uint32_t>> rules_;  // empty vector: an empty slot
  std::vector<std::uint32_t> values_;
  std::vector<Handler> handlers_;
  std::vector<bool> changed_;
  int depth_ = 0;
};
