/*
 * Links the values of several controls through rules. A control's value event enters through
 * value_handler, and evaluate records the value, runs the matching rules, changes other controls
 * and evaluates again for each one changed. Rules also set the marshaler's own values, whose
 * handlers are queued at the end of an evaluation. A marshaler must be created with new, because
 * it deletes itself when the destroy event of a control leaves it without targets.
 */
#include "toolkit/blocks/marshaler.h"

#include "runtime/system/report.h"
#include "toolkit/v_queue.h"

#include <algorithm>
#include <climits>

namespace {
// The live marshalers, newest first, and the last id given. Every list
// operation runs without a task switch, so the one event-loop thread needs
// no lock around them.
std::vector<VMarshaler*>& live_list() {
  // The list is never freed, so a marshaler destroyed during program exit still finds it.
  static auto* list = new std::vector<VMarshaler*>;
  return *list;
}
std::int32_t last_id = 0;
}  // namespace

int VMarshaler::depth_stops = 0;

// Negative counts become 0. The vectors are sized from n_obj_ and n_val_, so those two must be
// declared before them in the class.
VMarshaler::VMarshaler(int n_obj, int n_val)
    : n_obj_(std::max(n_obj, 0)),
      n_val_(std::max(n_val, 0)),
      object_values_(n_obj_, VM_NONE),
      targets_(n_obj_, nullptr),
      values_(n_val_, VM_NONE),
      handlers_(n_val_),
      changed_(n_val_, false) {
  auto& list = live_list();
  std::int32_t next = last_id;
  do {
    // Wraps from INT_MAX to 1, so 0 is never given out, and ids still held by a live marshaler are
    // passed over.
    next = next == INT_MAX ? 1 : next + 1;
  } while (id2marshaler(next) != nullptr);
  id_ = last_id = next;
  list.insert(list.begin(), this);
}

VMarshaler::~VMarshaler() {
  // The handlers carry this pointer as their data and must be gone before the object is.
  for (VObject* t : targets_)
    if (t != nullptr && t->alive()) install(t, false);
  auto& list = live_list();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

VMarshaler* VMarshaler::id2marshaler(std::int32_t id) {
  for (VMarshaler* m : live_list())
    if (m->id_ == id) return m;
  return nullptr;
}

int VMarshaler::live_count() { return static_cast<int>(live_list().size()); }

void VMarshaler::install(VObject* object, bool on) {
  VObjectStatus st;
  if (on) {
    st.value_event_handler = {&VMarshaler::value_handler, this};
    st.destroy_handler = {&VMarshaler::destroy_handler, this};
  }
  // Both handlers are written in either case; when switching off, the untouched default status
  // replaces them.
  object->set_status(&st, VSF_VALUE_EH | VSF_DESTROY_H);
}

int VMarshaler::set_target(int index, VObject* object) {
  if (index < 0 || index >= n_obj_) return -1;
  targets_[index] = object;
  std::uint32_t value = VM_NONE;
  if (object != nullptr) {
    install(object, true);
    VObjectStatus st;
    // A control whose value cannot be read is no use as a target, so the slot is emptied again.
    if (object->get_status(&st, VSF_VALUE).code != 0) {
      install(object, false);
      targets_[index] = nullptr;
      return -1;
    }
    value = static_cast<std::uint32_t>(st.value);
  }
  // Counts as a change from outside, not an event of the control, so conditions marked C do not
  // match. An emptied slot is evaluated as VM_NONE.
  evaluate(index, value, false);
  return 0;
}

// The arrays must hold n_obj_, n_val_ and n_obj_ words, the layout vm_parse_rules produces.
int VMarshaler::set_action(int index, const std::uint32_t* conditions, const std::uint32_t* values,
                           const std::uint32_t* actions) {
  if (index < 0) return -1;
  std::vector<std::uint32_t> rule;
  rule.insert(rule.end(), conditions, conditions + n_obj_);
  rule.insert(rule.end(), values, values + n_val_);
  rule.insert(rule.end(), actions, actions + n_obj_);
  // Setting index 4 first leaves rules 0 to 3 empty, and evaluate skips those.
  if (static_cast<std::size_t>(index) >= rules_.size()) rules_.resize(index + 1);
  bool initial = std::any_of(conditions, conditions + n_obj_, [](std::uint32_t w) { return (w & VM_INITIAL) != 0; });
  if (initial && n_obj_ > 0) rule[0] |= VM_INITIAL;  // evaluation passes it by from now on
  rules_[index] = rule;
  if (initial) apply_initial(rule);
  return 0;
}

// Carries out the rule without testing its conditions. It queues no value handlers and starts no
// evaluation.
void VMarshaler::apply_initial(const std::vector<std::uint32_t>& rule) {
  for (int v = 0; v < n_val_; ++v)
    if ((rule[n_obj_ + v] & VM_VALUE_MASK) != VM_NONE) values_[v] = rule[n_obj_ + v] & VM_VALUE_MASK;
  for (int k = 0; k < n_obj_; ++k) {
    VObject* target = targets_[k];
    if (target == nullptr) continue;
    std::uint32_t action = rule[n_obj_ + n_val_ + k];
    VObjectStatus st;
    std::uint32_t flags = 0;
    if ((action & VM_VALUE_MASK) != VM_NONE) {
      st.value = static_cast<std::int32_t>(action & VM_VALUE_MASK);
      // Recorded by hand, since no evaluation follows to do it.
      object_values_[k] = action & VM_VALUE_MASK;
      flags |= VSF_VALUE;
    }
    // Two bits hold three cases: none leaves visibility alone, VM_SHOW shows, and VM_HIDE, which
    // has both bits, hides. Enabling works alike.
    if (action & VM_SHOW_MASK) st.visible = (action & VM_SHOW_MASK) == VM_SHOW, flags |= VSF_VISIBLE;
    if (action & VM_ENABLE_MASK) st.enabled = (action & VM_ENABLE_MASK) == VM_ENABLE, flags |= VSF_ENABLED;
    if (flags != 0) change_object(target, flags, st);
  }
}

int VMarshaler::set_event_handler(int index, VObject* object, VHandlerFunc function, void* data) {
  if (index < 0 || index >= n_val_) return -1;
  handlers_[index] = {object, function, data};
  return 0;
}

std::uint32_t VMarshaler::get_value(int index) const {
  return index < 0 || index >= n_val_ ? VM_NONE : values_[index];
}

// A control placed in two slots is found in the first one only.
int VMarshaler::slot_of(VObject* object) const {
  for (int k = 0; k < n_obj_; ++k)
    if (targets_[k] == object) return k;
  return -1;
}

void VMarshaler::change_object(VObject* object, std::uint32_t flags, const VObjectStatus& st) {
  // Controls raise their value event on a programmatic set too: with the
  // handler detached, the marshaler's own change does not come back to it.
  VObjectStatus none;
  // The destroy handler stays installed throughout, as only the value handler's flag is given.
  object->set_status(&none, VSF_VALUE_EH);
  object->set_status(&st, flags);
  VObjectStatus again;
  again.value_event_handler = {&VMarshaler::value_handler, this};
  object->set_status(&again, VSF_VALUE_EH);
}

// own is true only when the control in the slot raised the event itself.
void VMarshaler::evaluate(int slot, std::uint32_t a, bool own) {
  if (slot < 0 || slot >= n_obj_) return;
  // Values keep 26 bits, so a control value of -1 becomes VM_NONE.
  a &= VM_VALUE_MASK;
  // An unchanged value ends the chain here, which lets rules that point at each other settle. An
  // own event goes on even with the same value.
  if (a == object_values_[slot] && !own) return;
  // Stops rules that keep changing each other's values; the slot's new value is then not recorded.
  if (depth_ >= kMaxDepth) {
    ++depth_stops;
    log_printf(LOG_WARNING, LOG_UI, nullptr,
               "marshaler %d: rules nested %d deep, evaluation of slot %d stopped\n", id_, depth_, slot);
    return;
  }
  ++depth_;
  object_values_[slot] = a;
  // The marks of this evaluation; a nested one keeps its own.
  std::vector<bool> changed(n_val_, false);
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    if (rules_[r].empty()) continue;
    const std::vector<std::uint32_t> rule = rules_[r];  // a nested set_action may replace it
    const std::uint32_t* cond = rule.data();
    if (cond[0] & VM_INITIAL) continue;
    if (!own && (cond[slot] & VM_OWN)) continue;
    bool match = true;
    for (int j = 0; j < n_obj_ && match; ++j) {
      // C matches only the slot whose own event is running. "C5:2" fires when slot 0 reports 5
      // while slot 1 holds 2; with slot 1 reporting 2 it does not. Changes made by earlier rules
      // in this pass are already visible.
      if ((cond[j] & VM_OWN) && !(own && j == slot)) match = false;
      else if ((cond[j] & VM_VALUE_MASK) != VM_NONE && (cond[j] & VM_VALUE_MASK) != object_values_[j]) match = false;
    }
    if (!match) continue;
    const std::uint32_t* vals = cond + n_obj_;
    for (int v = 0; v < n_val_; ++v) {
      if (vals[v] == VM_NONE) continue;
      // Stored values carry no letter bits, so a word with C differs each time: "C3" reports a
      // value that was 3 already, plain "3" does not.
      if (values_[v] != vals[v] || (vals[v] & VM_OWN)) changed[v] = true;
      values_[v] = vals[v] & VM_VALUE_MASK;
    }
    const std::uint32_t* acts = vals + n_val_;
    for (int k = 0; k < n_obj_; ++k) {
      VObject* target = targets_[k];
      if (target == nullptr) continue;
      std::uint32_t action = acts[k];
      VObjectStatus st;
      std::uint32_t flags = 0;
      if ((action & VM_VALUE_MASK) != VM_NONE && (action & VM_VALUE_MASK) != object_values_[k]) {
        st.value = static_cast<std::int32_t>(action & VM_VALUE_MASK);
        flags |= VSF_VALUE;
      }
      if (action & VM_SHOW_MASK) st.visible = (action & VM_SHOW_MASK) == VM_SHOW, flags |= VSF_VISIBLE;
      if (action & VM_ENABLE_MASK) st.enabled = (action & VM_ENABLE_MASK) == VM_ENABLE, flags |= VSF_ENABLED;
      if (flags == 0) continue;
      change_object(target, flags, st);
      VObjectStatus now;
      std::uint32_t after = object_values_[k];
      // Read back because the control may have settled on another value than the one asked for.
      if (target->get_status(&now, VSF_VALUE).code == 0) after = static_cast<std::uint32_t>(now.value);
      // Stands in for the event that change_object kept away. If only visibility or enabling
      // changed, the value is the same and the call returns at once.
      evaluate(slot_of(target), after, false);
    }
  }
  // Runs after all rules, so a value set by several of them is reported once, with its latest
  // content.
  for (int v = 0; v < n_val_; ++v) {
    if (!changed[v]) continue;
    const Handler& h = handlers_[v];
    if (h.object == nullptr || h.function == nullptr) continue;
    std::int32_t pair[2] = {v, static_cast<std::int32_t>(values_[v])};
    vq_insert_callback(h.object, h.function, h.data, pair, sizeof pair);
  }
  // Pairs with the increment above; a return added in between would have to lower the depth too.
  --depth_;
}

void VMarshaler::value_handler(VObject* object, void* data, void*) {
  auto* m = static_cast<VMarshaler*>(data);
  VObjectStatus st;
  // The value is read from the control and not from the event's argument.
  if (object->get_status(&st, VSF_VALUE).code != 0) return;
  m->evaluate(m->slot_of(object), static_cast<std::uint32_t>(st.value), true);
}

void VMarshaler::destroy_handler(VObject* object, void* data, void*) {
  auto* m = static_cast<VMarshaler*>(data);
  // The pointer may belong to a marshaler already deleted, so it is looked up before anything is
  // read through it.
  if (std::find(live_list().begin(), live_list().end(), m) == live_list().end()) return;
  for (int k = 0; k < m->n_obj_; ++k)
    if (m->targets_[k] == object) {
      m->targets_[k] = nullptr;  // the object is going: nothing more is set on it
      // Rules that ask nothing of this slot can still match and act on the remaining controls.
      m->evaluate(k, VM_NONE, false);
    }
  bool any = std::any_of(m->targets_.begin(), m->targets_.end(), [](VObject* t) { return t != nullptr; });
  // Nothing may use m after this line.
  if (!any) delete m;
}
