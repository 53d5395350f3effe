// Creation under a parent, destruction of whole subtrees, and the zombies
// that destroyed objects stay as until nothing can reach them any more.
#include "toolkit/layout.h"
#include "toolkit/vobject.h"

#include "host/machine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <vector>

namespace {

// The least time a destroyed object stays in memory, so that pointers still in use elsewhere can
// find it dead through alive().
constexpr std::uint32_t kZonbieSeconds = 120;
// Guards the zombie list and the links in it. Null until v_zonbie_init, and the tick does nothing
// before then.
SEM* zonbie_lock = nullptr;
VObject* zonbie_list = nullptr;

std::uint32_t default_clock() { return get_qntime(); }

void zonbie_tick(std::intptr_t) { VObject::v_zonbie_tick(); }

// Unlocks in the reverse order of taking and empties the list, so that a second call would unlock
// nothing twice.
void release_locked(std::vector<VObject*>& taken) {
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) VObject::unlock(*it);
  taken.clear();
}

// The format must take a string and three numbers, in that order. Longer lines are cut at 255
// characters.
void reportf(const char* format, const char* who, int code, unsigned flags, unsigned detail) {
  char line[256];
  std::snprintf(line, sizeof line, format, who, code, flags, detail);
  VObject::report(line);
}

}  // namespace

std::uint32_t (*VObject::clock)() = default_clock;

// The lock comes first, as the tick started on the next line uses it.
void v_zonbie_init() {
  _i_new_lock(&zonbie_lock, kVObjectLockNumber, __FILE__, __LINE__);
  new_tick(zonbie_tick, 1, 0);
}

// Creates an object under status->parent. The parent is asked first whether it takes the type,
// then the host is found and locked, and create_fin does the rest under these locks. A failure
// after the factory call is told through err alone: the pointer is returned all the same.
VObject* VObject::create_tmp(Factory factory, long type, const VObjectStatus* status, std::uint32_t flags,
                             VExError* error, void* arg) {
  VExError local;
  VExError& err = error != nullptr ? *error : local;
  err = {};
  if (!(flags & VSF_PARENT) || status == nullptr || status->parent == nullptr) {
    err = {VERR_INVALID_PARAM, flags, 1};
    return nullptr;
  }
  VObject* parent = status->parent;
  VOBJ_LOCK(parent);
  if (!parent->alive()) {
    unlock(parent);
    err = {VERR_DESTROYED, flags, 1};
    return nullptr;
  }
  if (VError code = parent->accept_child(type, nullptr, nullptr); code != 0) {
    unlock(parent);
    err = {code, flags, 1};
    return nullptr;
  }
  unlock(parent);

  // Climb through composites to the host, which stays locked.
  std::vector<VObject*> composites;  // from the parent upward
  VObject* host = nullptr;
  for (VObject* current = parent; host == nullptr;) {
    VOBJ_LOCK(current);
    if (!current->alive()) {
      unlock(current);
      err = {VERR_DESTROYED, flags, 1};
      return nullptr;
    }
    // Composites are passed over: a parent of type 0x1000 (4096) sends the climb on to its own
    // parent, while a row of type 4 is a host itself.
    if (current->get_type() < kFirstCompositeType) {
      host = current;
      break;
    }
    // Released before the parent above is locked. Locks are taken from the host downward, and
    // holding a lower one while waiting for an upper one could deadlock with a thread coming down.
    unlock(current);
    composites.push_back(current);
    VObjectStatus st;
    VExError e = current->get_status(&st, VSF_PARENT);
    if (e.code != 0 || st.parent == nullptr) {
      err = {e.code != 0 ? e.code : static_cast<VError>(VERR_DESTROYED), flags, 1};
      return nullptr;
    }
    current = st.parent;
  }
  std::vector<VObject*> taken{host};
  // The composites were unlocked during the climb and may have been destroyed since, so each is
  // tested again once its lock is held.
  for (auto it = composites.rbegin(); it != composites.rend(); ++it) {
    VOBJ_LOCK(*it);
    taken.push_back(*it);
    if (!(*it)->alive()) {
      release_locked(taken);
      err = {VERR_DESTROYED, flags, 1};
      return nullptr;
    }
  }

  VObject* obj = factory();
  VExError fin = obj->create_fin(status, flags, host, arg);
  if (fin.code != 0) err = fin;
  release_locked(taken);
  if (fin.code == 0) {
    // Runs after the host and the composites are unlocked, for work that must not be done under
    // their locks.
    VExError out = obj->create_do_out_of_lock(status, flags, host, arg);
    if (out.code != 0) err = out;
  }
  if (parent->get_type() != VT_DISPLAY) VLayout::mark(parent);
  return obj;
}

// Joins the tree first, then makes the platform part, then sets the status: defaults before the
// caller's values. The flags returned by create_do name the fields it has already set, the reverse
// of what set_status returns, so both calls leave them out.
VExError VObject::create_fin(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  if (VError code = set_parent(status->parent); code != 0) return {code, flags, 1};
  VExError done = create_do(status, flags, host, arg);
  if (done.code != 0) return done;
  VOBJ_LOCK(this);
  enter_id_table();
  // Defaults go to bits 3 to 15 that are neither given nor done. With flags 0x18 and done.flags
  // 0x20, 0xfff8 shrinks to 0xffe0 and then to 0xffc0.
  std::uint32_t defaults = ~flags & 0xfff8 & ~done.flags;
  VExError e = set_status(&v_default_sts, defaults);
  if (e.code != 0) reportf("init status error : %s %x %x %x\n", describe_self(), e.code, e.flags, e.detail);
  VExError result = set_status(status, flags & ~done.flags);
  if (result.code != 0) reportf("create error : %s %x %x %x\n", describe_self(), result.code, result.flags,
                                result.detail);
  else result.flags = 0;
  unlock(this);
  return result;
}

// Takes down the object and everything below it, and leaves a zombie. The ancestors are locked
// from the host downward, as in create_tmp. If the object or an ancestor is found dead, the call
// returns 0 and does nothing, so a repeated destroy does not run the handlers again.
VError VObject::destroy() {
  // The ancestors up to the host, nearest first, checked without keeping
  // their locks.
  std::vector<VObject*> ancestors;
  VObject* host = nullptr;
  for (VObject* current = parent; current != nullptr;) {
    VOBJ_LOCK(current);
    bool live = current->alive();
    long type = current->get_type();
    unlock(current);
    if (!live) return 0;
    ancestors.push_back(current);
    if (type < kFirstCompositeType) {
      host = current;
      break;
    }
    VObjectStatus st;
    VExError e = current->get_status(&st, VSF_PARENT);
    if (e.code == VERR_DESTROYED) return 0;
    if (e.code != 0) return e.code;
    current = st.parent;
  }
  std::vector<VObject*> taken;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    VOBJ_LOCK(*it);
    taken.push_back(*it);
    if (!(*it)->alive()) {
      release_locked(taken);
      return 0;
    }
  }
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    release_locked(taken);
    return 0;
  }
  // The handler still sees a living object, with its children and its place in the tree.
  if (destroy_handler.function != nullptr) destroy_handler.function(this, destroy_handler.data, nullptr);
  leave_id_table();
  if (children != nullptr) {
    VObjectStatus hidden;
    hidden.visible = 0;
    set_status(&hidden, VSF_VISIBLE);
    // Each child takes itself out of the list through its parent's remove_child, so the head is
    // read afresh every time; a saved next node could be gone by then.
    while (children != nullptr) {
      VObject* child = children->object;
      child->destroy();
      // A child that could not take itself out must not hold the loop.
      if (children != nullptr && children->object == child) remove_child(child);
    }
  }
  if (parent != nullptr) parent->remove_child(this);
  destroy_do(host);
  // From here on alive() is false. The memory stays until the tick deletes it.
  v_zonbie_insert();
  // The entries stay in the list: the destructor calls the same functions again with reason 2, so
  // data must not be released at reason 1 if the second call still needs it.
  for (FreeList* e = free_list; e != nullptr; e = e->next)
    if (e->function != nullptr) e->function(1, e->data);
  unlock(this);
  destroy_do_out_of_lock(host);
  release_locked(taken);
  return 0;
}

void v_object_destroyer(VObject* obj, void*, void*) { obj->destroy(); }

// Ties data to the object's life. Without a function the destructor hands data to d_f_ree, so it
// must then be a d_alloc block. The newest entry is served first.
void VObject::free_on_release(void* data, void (*function)(int, void*)) {
  if (data == nullptr) er_panic("free_on_release");
  VOBJ_LOCK(this);
  if (alive()) free_list = new FreeList{data, function, free_list};
  unlock(this);
}

// Puts a whole list in front of the present one: A, B before C gives A, B, C. The nodes then
// belong to the object, which deletes them.
void VObject::free_on_release_list(FreeList* list) {
  if (list == nullptr) return;
  VOBJ_LOCK(this);
  if (alive()) {
    FreeList* tail = list;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = free_list;
    free_list = list;
  }
  unlock(this);
}

void VObject::v_zonbie_insert() {
  i_lock_task(zonbie_lock);
  destroyed_time = clock();
  next_zonbie = zonbie_list;
  zonbie_list = this;
  i_unlock_task(zonbie_lock, "v_zonbie_lock");
}

// Due zombies are unlinked under the lock but deleted after it is released, since destructors run
// free functions that may come back to the zombie list.
void VObject::v_zonbie_tick() {
  if (zonbie_lock == nullptr) return;
  std::vector<VObject*> due;
  i_lock_task(zonbie_lock);
  std::uint32_t now = clock();
  for (VObject** link = &zonbie_list; *link != nullptr;) {
    VObject* z = *link;
    // Old enough, held by nobody and not locked. An object destroyed at second 1000 stays at 1119
    // and can go at 1120. The unsigned difference stays right even if the clock wraps.
    if (now - z->destroyed_time >= kZonbieSeconds && z->references == 0 && z->v_lock->is_locked() == 0) {
      *link = z->next_zonbie;
      due.push_back(z);
    } else {
      link = &z->next_zonbie;
    }
  }
  i_unlock_task(zonbie_lock, "v_zonbie_lock");
  for (VObject* z : due) delete z;
}

int VObject::zonbie_count() {
  int n = 0;
  i_lock_task(zonbie_lock);
  for (VObject* z = zonbie_list; z != nullptr; z = z->next_zonbie) ++n;
  i_unlock_task(zonbie_lock, "v_zonbie_lock");
  return n;
}

// A reference holds off deletion, not destruction: the object can become a zombie meanwhile, so
// holders have to test alive() before using it.
void VObject::retain(VObject* obj) { ++obj->references; }
void VObject::release(VObject* obj) { --obj->references; }

// Frees what the zombie still owned: the free list with reason 2, the child nodes but not the
// children, both texts and the lock.
VObject::~VObject() {
  while (free_list != nullptr) {
    FreeList* e = free_list;
    free_list = e->next;
    if (e->function != nullptr) e->function(2, e->data);
    else d_f_ree(e->data);
    delete e;
  }
  for (VObjectList* node = children; node != nullptr;) {
    VObjectList* next = node->next;
    delete node;
    node = next;
  }
  if (descriptor != nullptr) d_f_ree(descriptor);
  if (description != nullptr) d_f_ree(description);
  delete v_lock;
  char line[32];
  std::snprintf(line, sizeof line, "free %u\n", id);
  report(line);
}
