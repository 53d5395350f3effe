// Composite objects: a widget built of other toolkit objects that looks
// like one object. Its one child, the base object, holds its parts and
// answers every status request that is not about the composite's place in
// the tree. A second, recursive lock guards the composite's own records.
#pragma once

#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"
#include "toolkit/vobject.h"

#include <cstdint>

extern SEM* VMacro_lock;
constexpr int kVMacroLockNumber = 28;
// Creates VMacro_lock (the toolkit's start).
void init_VMacro();

class VMacro : public VObject {
 public:
  std::int32_t vm_count = 0;
  const char* vm_file = nullptr;
  std::int32_t vm_line = 0;
  TID vm_owner = nullptr;
  std::int32_t vm_priority = 0;

  long get_type() const override { return VT_MACRO; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  VExError create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) override { return {}; }
  VExError destroy_do(VObject*) override { return {}; }
  ~VMacro() override = default;

  // The object under which the composite's parts are created.
  virtual VObject* macro_base_parent() { return this; }
  // The composite's background-colour view; none here.
  virtual VObject* get_backcolorview(VObjectStatus*, int) { return nullptr; }
  virtual void gc() {}

  // Recursive for its holder, who stays at priority 5 or above until the
  // outermost release.
  void _vm_lock(const char* file, int line);
  // Stops the program when the caller does not hold the lock.
  void _vm_unlock();

  VObject* base_object() const { return children != nullptr ? children->object : nullptr; }
};

#define vm_lock() _vm_lock(__FILE__, __LINE__)
#define vm_unlock() _vm_unlock()
