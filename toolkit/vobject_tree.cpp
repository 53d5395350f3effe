// Children and parents, the standing-in objects of composites, and the
// locking of whole subtrees.
#include "toolkit/layout.h"
#include "toolkit/vobject.h"

namespace {

bool is_self_or_ancestor(VObject* candidate, VObject* of) {
  for (VObject* p = of; p != nullptr; p = p->parent)
    if (p == candidate) return true;
  return false;
}

}  // namespace

// Reads children without taking the lock, so the caller must hold it, as add_child does. A null
// child asks about the type alone: the duplicate and ancestor tests are skipped. On success last
// receives the tail node, or null for an empty list.
VError VObject::accept_child(long type, VObject* child, VObjectList** last) {
  if (type == VT_DISPLAY) return VERR_INVALID_PARAM;
  if (VError veto = accept_child_ex(type, child); veto != 0) return veto;
  int limit = max_children();
  if (limit == 0) return VERR_MAX_CHILDREN;
  int count = 0;
  VObjectList* tail = nullptr;
  for (VObjectList* node = children; node != nullptr; node = node->next) {
    // Tested before the limit, so with a limit of 1 the same child offered again gives
    // VERR_ALREADY, not VERR_MAX_CHILDREN.
    if (child != nullptr && node->object == child) return VERR_ALREADY;
    tail = node;
    if (++count >= limit) return VERR_MAX_CHILDREN;
  }
  // The tree stays a tree: an object cannot hang below itself.
  if (child != nullptr && is_self_or_ancestor(child, this)) return VERR_INVALID_PARENT;
  if (last != nullptr) *last = tail;
  return 0;
}

VError VObject::add_child(VObject* child) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  VObjectList* last = nullptr;
  VError code = accept_child(child->get_type(), child, &last);
  if (code == 0) {
    auto* node = new VObjectList{child, nullptr};
    if (last == nullptr) children = node;
    else last->next = node;
    add_child_do(child);
  }
  unlock(this);
  return code;
}

VError VObject::remove_child(VObject* child) {
  VOBJ_LOCK(this);
  VError code = VERR_NOT_FOUND;
  // link points at the pointer that leads to the node, so the first child needs no special case.
  for (VObjectList** link = &children; *link != nullptr; link = &(*link)->next) {
    if ((*link)->object == child) {
      VObjectList* gone = *link;
      *link = gone->next;
      delete gone;
      code = 0;
      break;
    }
  }
  if (code == 0) {
    remove_child_do(child);
    if (get_type() != VT_DISPLAY) VLayout::mark(this);
  }
  unlock(this);
  return code;
}

VError VObject::set_parent(VObject* p) {
  if (p == nullptr) return VERR_INVALID_PARENT;
  if (get_type() == VT_WINDOW) {
    window = this;
  } else {
    VObjectStatus st;
    VExError e = p->get_status(&st, VSF_PARENT);
    if (e.code != 0) return e.code;
    window = st.window;
  }
  VError code = p->add_child(this);
  // Set only once the child is in the list, so a refused object keeps its old parent.
  if (code == 0) parent = p;
  return code;
}

VObject* VObject::get_nmc(int force) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return nullptr;
  }
  VObject* answer = this;
  if (get_type() >= kFirstCompositeType || force) {
    answer = children == nullptr ? nullptr : children->object->get_nmc(0);
  }
  unlock(this);
  return answer;
}

VObjectList* convert_to_nmc_list(VObjectList* list) {
  VObjectList** link = &list;
  while (*link != nullptr) {
    VObject* stand_in = (*link)->object->get_nmc(0);
    if (stand_in == nullptr) {
      VObjectList* gone = *link;
      *link = gone->next;
      delete gone;
    } else {
      (*link)->object = stand_in;
      link = &(*link)->next;
    }
  }
  return list;
}

// Leaves the live subtree locked, parent before children; a destroyed object stays unlocked and
// its children are not visited.
void VObject::lock_every_child() {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return;
  }
  for (VObjectList* node = children; node != nullptr; node = node->next) node->object->lock_every_child();
}

void VObject::unlock_every_child() {
  // Skips what lock_every_child passed over. The object's own lock goes last, because it guards
  // the child list being walked.
  if (is_locked(this) != 1) return;
  for (VObjectList* node = children; node != nullptr; node = node->next) node->object->unlock_every_child();
  unlock(this);
}
