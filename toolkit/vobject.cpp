/*
 * Keeps the status fields that toolkit objects share and reads or writes them one by one, as
 * picked by a bit mask. get_status and set_status work under the object's own lock and return the
 * flags they left undone, so a derived class can handle some bits itself, pass the rest down and
 * merge the two results. Value and text changes go to the object's handlers by way of the event
 * queue. A hash table under a separate lock maps ids to live objects; init makes that lock, so it
 * has to run before an object is entered.
 */
#include "toolkit/vobject.h"

#include "toolkit/layout.h"
#include "toolkit/v_queue.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/memory/thread_area.h"
#include "runtime/system/panic.h"

#include <cstdio>
#include <cstring>

// The constructor takes the number, so an object whose creation fails has used one up as well, and
// deletion does not give it back.
std::uint32_t VObject::next_id = 1000;

namespace {

// An id picks its chain by remainder: 1234 % 100 puts the object in chain 34, together with 1034
// and 1134.
constexpr int kIdBuckets = 100;
struct IdEntry {
  std::uint32_t id;
  VObject* object;
  IdEntry* next;
};
IdEntry* id_table[kIdBuckets];
// Null until init has run; get_object_by_id takes that to mean that nothing can be found yet.
SEM* id_table_lock = nullptr;

// A size half below -1 ("not given") cannot be a size.
bool valid_size(VSize s) { return s.w >= -1 && s.h >= -1; }

}  // namespace

// create_fin applies these values for fields that neither the caller nor create_do has set. The
// sizes are -1, which valid_size accepts as "not given".
const VObjectStatus v_default_sts = [] {
  VObjectStatus s;
  s.visible = 1;
  s.enabled = 1;
  s.fsize = 130;
  s.spacing = v_default_spacing;
  s.padding = v_default_padding;
  s.alignh = V_ALIGN_EXPAND;
  s.alignv = V_ALIGN_EXPAND;
  s.min_size = {-1, -1};
  s.size = {-1, -1};
  s.position = {-1, -1};
  return s;
}();

// Returns null for 0 and for codes without a text, so the caller needs a fallback. The strings are
// constants and must not be freed.
const char* v_error_text(VError code) {
  switch (code) {
    case VERR_CANT_SET: return "vobj can't set";
    case VERR_INVALID_PARAM: return "vobj invalid param";
    case VERR_MAX_CHILDREN: return "vobj max children";
    case VERR_NOT_FOUND: return "vobj not found";
    case VERR_ALREADY: return "vobj already";
    case VERR_DESTROYED: return "vobj destroyed";
    case VERR_INVALID_PARENT: return "vobj invalid parent";
    case VERR_NOT_SUPPORTED: return "vobj not supported";
    case VERR_INVALID_MODE: return "vobj invalid mode";
    case VERR_NO_DISPLAY: return "vobj no display";
    case VERR_NOT_READY: return "vobj not ready";
    case VERR_FLAGS_COMBINATION: return "vobj flags combination";
    default: return nullptr;
  }
}

// Joins the results of two handlers that were offered the same request. The first failure wins,
// with its detail. A flag stays undone only if both left it: 0x6 and 0x3 give 0x2. A handler that
// was offered fewer flags must therefore still report the others as undone, or they vanish from
// the result.
VExError merge_VExError_vstatus_type(const VExError& first, const VExError& second) {
  VExError r;
  if (first.code != 0) {
    r.code = first.code;
    r.detail = first.detail;
  } else if (second.code != 0) {
    r.code = second.code;
    r.detail = second.detail;
  }
  r.flags = first.flags & second.flags;
  return r;
}

static l_char* copy_lstring(const l_char* text) {
  if (text == nullptr) return nullptr;
  int n = l_strlen(text);
  // One more character than the length, for the terminating zero that the copy takes along.
  auto* copy = static_cast<l_char*>(d_alloc((n + 1) * static_cast<int>(sizeof(l_char))));
  std::memcpy(copy, text, (n + 1) * sizeof(l_char));
  return copy;
}

// A null text turns into an empty string, so the caller can read the result without testing for
// null.
l_char* v_copy_desc_temp(const l_char* text) {
  static const l_char empty[] = {0};
  l_char* copy = copy_lstring(text == nullptr ? empty : text);
  set_buffer(copy);
  return copy;
}

// Copies the chosen fields and leaves the others in dst untouched. The descriptor is duplicated,
// so dst owns its text and gives it back through free_vobject_status_copy; a text already in dst
// is overwritten, not freed.
void copy_vobject_status(VObjectStatus* dst, const VObjectStatus* src, std::uint32_t flags) {
  if (flags & VSF_PARENT) dst->parent = src->parent;
  // The list is dropped, not shared: two statuses with the same nodes would both delete them in
  // free_vobject_status.
  if (flags & VSF_CHILDREN) dst->children = nullptr;
  if (flags & VSF_ID) dst->id = src->id;
  if (flags & VSF_ATTR) dst->attr = src->attr;
  if (flags & VSF_VALUE) dst->value = src->value;
  if (flags & VSF_WS) dst->ws = src->ws;
  if (flags & VSF_FSIZE) dst->fsize = src->fsize;
  if (flags & VSF_DESC) dst->descriptor = copy_lstring(src->descriptor);
  if (flags & VSF_VERTD) dst->vert_desc = src->vert_desc;
  if (flags & VSF_VISIBLE) dst->visible = src->visible;
  if (flags & VSF_ENABLED) dst->enabled = src->enabled;
  if (flags & VSF_HOMOGEN) dst->homogeneous = src->homogeneous;
  if (flags & VSF_SPACING) dst->spacing = src->spacing;
  if (flags & VSF_ALIGN) {
    dst->alignh = src->alignh;
    dst->alignv = src->alignv;
  }
  if (flags & VSF_PADDING) dst->padding = src->padding;
  if (flags & VSF_CURSOR) er_panic("cursor");
  if (flags & VSF_VALUE_EH) dst->value_event_handler = src->value_event_handler;
  if (flags & VSF_DESC_EH) dst->descriptor_event_handler = src->descriptor_event_handler;
  if (flags & VSF_DESTROY_H) dst->destroy_handler = src->destroy_handler;
  if (flags & VSF_MIN_SIZE) dst->min_size = src->min_size;
  if (flags & VSF_SIZE) dst->size = src->size;
  if (flags & VSF_POSITION) dst->position = src->position;
}

// Deletes the nodes that get_status made for VSF_CHILDREN; the child objects themselves stay. The
// null afterwards makes a second call do nothing.
void free_vobject_status(VObjectStatus* status) {
  for (VObjectList* node = status->children; node != nullptr;) {
    VObjectList* next = node->next;
    delete node;
    node = next;
  }
  status->children = nullptr;
}

// Meant for a status filled by copy_vobject_status, whose descriptor is a d_alloc block of its
// own.
void free_vobject_status_copy(VObjectStatus* status) {
  if (status->descriptor != nullptr) d_f_ree(status->descriptor);
  status->descriptor = nullptr;
}

// Diagnostics: standard error, so a program's own output (the replies of
// keldar o, a tool's results) stays clean.
static void print_report(const char* line) {
  std::fputs(line, stderr);
}
void (*VObject::report)(const char*) = print_report;

VObject::VObject() : v_lock(new VSemaphore), id(next_id++) {}

// Later calls return at once, as a second run would replace the id table's lock and start another
// zombie tick.
void VObject::init() {
  static bool done = false;
  if (done) return;
  done = true;
  _i_new_lock(&id_table_lock, kVObjectLockNumber, __FILE__, __LINE__);
  v_register_class();
  VLayout::init();
  init_v_queue();
  v_zonbie_init();
}

// The lock must be recursive: VStaticText::get_status, for one, already holds it when it calls
// VObject::get_status, which takes it again.
void VObject::lock(VObject* obj, const char* file, int line) { obj->v_lock->lock(file, line); }
void VObject::unlock(VObject* obj) { obj->v_lock->unlock(); }
int VObject::is_locked(VObject* obj) { return obj->v_lock->is_locked(); }

VExError VObject::get_status(VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // The flags this class can answer. Others, if asked for, come back in the result as undone, for
  // a derived class to deal with.
  std::uint32_t handled = flags & (VSF_PARENT | VSF_CHILDREN | VSF_ID | VSF_ATTR | VSF_VALUE | VSF_WS |
                                   VSF_FSIZE | VSF_DESC | VSF_VERTD | VSF_VISIBLE | VSF_ENABLED |
                                   VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING | VSF_CURSOR |
                                   VSF_VALUE_EH | VSF_DESC_EH | VSF_DESTROY_H | VSF_MIN_SIZE | VSF_SIZE |
                                   VSF_POSITION);
  if (flags & VSF_PARENT) {
    out->window = window;
    out->parent = parent;
  }
  // Cleared even when the children were not asked for, so free_vobject_status can be called on the
  // result either way.
  out->children = nullptr;
  if (flags & VSF_CHILDREN) {
    // Builds a new list in the same order by keeping the address of the last link. The nodes
    // belong to the caller, and later changes to the tree do not show in them.
    VObjectList** tail = &out->children;
    for (VObjectList* node = children; node != nullptr; node = node->next) {
      *tail = new VObjectList{node->object, nullptr};
      tail = &(*tail)->next;
    }
  }
  if (flags & VSF_ID) out->id = id;
  if (flags & VSF_ATTR) out->attr = attr;
  if (flags & VSF_VALUE) out->value = value;
  if (flags & VSF_WS) out->ws = ws;
  if (flags & VSF_FSIZE) out->fsize = fsize;
  if (flags & VSF_DESC) out->descriptor = v_copy_desc_temp(descriptor);
  if (flags & VSF_VERTD) out->vert_desc = vert_desc;
  if (flags & VSF_VISIBLE) out->visible = visible;
  if (flags & VSF_ENABLED) out->enabled = enabled;
  if (flags & VSF_HOMOGEN) out->homogeneous = homogeneous;
  if (flags & VSF_SPACING) out->spacing = spacing;
  if (flags & VSF_ALIGN) {
    out->alignh = alignh;
    out->alignv = alignv;
  }
  if (flags & VSF_PADDING) out->padding = padding;
  if (flags & VSF_CURSOR) out->cursor = cursor;
  if (flags & VSF_VALUE_EH) out->value_event_handler = value_event_handler;
  if (flags & VSF_DESC_EH) out->descriptor_event_handler = descriptor_event_handler;
  if (flags & VSF_DESTROY_H) out->destroy_handler = destroy_handler;
  if (flags & VSF_MIN_SIZE) out->min_size = min_size;
  if (flags & VSF_SIZE) out->size = size;
  if (flags & VSF_POSITION) out->position = position;
  unlock(this);
  return {0, flags & ~handled, 0};
}

// Stores the valid fields even when others are refused. With a font size and a spacing of {-1, 4},
// the font size is stored, the code is VERR_INVALID_PARAM, and VSF_SPACING is both the detail and
// still set in the returned flags. Parent and children are not stored here, so their flags come
// back as undone.
VExError VObject::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // An id is fixed from construction on, and the id table files the object under it. Asking to
  // change it fails the whole request before a field is touched.
  if (flags & VSF_ID) {
    unlock(this);
    return {VERR_CANT_SET, flags & ~VSF_ID, VSF_ID};
  }
  VExError result;
  std::uint32_t left = flags;
  // A value that cannot be what the field means stays not done, and the
  // first one names the request's failure.
  auto refuse = [&](std::uint32_t flag) {
    if (result.code == 0) {
      result.code = VERR_INVALID_PARAM;
      result.detail = flag;
    }
  };
  // Tells whether the flag was asked for and, if so, strikes it from the undone ones. The checked
  // fields below call it only after their value has passed.
  auto take = [&](std::uint32_t flag) {
    if (!(flags & flag)) return false;
    left &= ~flag;
    return true;
  };
  if (take(VSF_ATTR)) attr = in->attr;
  if (take(VSF_VALUE)) value = in->value;
  if (take(VSF_WS)) ws = in->ws;
  if (take(VSF_FSIZE)) fsize = in->fsize;
  if (take(VSF_DESC)) {
    // The new copy is made before the old text is freed, since the caller may pass in the object's
    // present descriptor.
    l_char* old = descriptor;
    descriptor = copy_lstring(in->descriptor);
    if (old != nullptr) d_f_ree(old);
  }
  if (take(VSF_VERTD)) vert_desc = in->vert_desc;
  if (take(VSF_VISIBLE)) visible = in->visible;
  if (take(VSF_ENABLED)) enabled = in->enabled;
  if (take(VSF_HOMOGEN)) homogeneous = in->homogeneous;
  if (flags & VSF_SPACING) {
    if (in->spacing.w < 0 || in->spacing.h < 0) refuse(VSF_SPACING);
    else take(VSF_SPACING), spacing = in->spacing;
  }
  if (take(VSF_ALIGN)) {
    alignh = in->alignh;
    alignv = in->alignv;
  }
  if (flags & VSF_PADDING) {
    if (in->padding.w < 0 || in->padding.h < 0) refuse(VSF_PADDING);
    else take(VSF_PADDING), padding = in->padding;
  }
  if (take(VSF_CURSOR)) cursor = in->cursor;
  if (take(VSF_VALUE_EH)) value_event_handler = in->value_event_handler;
  if (take(VSF_DESC_EH)) descriptor_event_handler = in->descriptor_event_handler;
  if (take(VSF_DESTROY_H)) destroy_handler = in->destroy_handler;
  if (flags & VSF_MIN_SIZE) {
    if (!valid_size(in->min_size)) refuse(VSF_MIN_SIZE);
    else take(VSF_MIN_SIZE), min_size = in->min_size;
  }
  if (flags & VSF_SIZE) {
    if (!valid_size(in->size)) refuse(VSF_SIZE);
    else take(VSF_SIZE), size = in->size;
  }
  if (take(VSF_POSITION)) position = in->position;
  unlock(this);
  result.flags = left;
  return result;
}

// The object's lock is held during the whole walk, so the child list stays put while each child
// redraws itself and, in turn, its own children.
void VObject::redraw(s_rect* rect) {
  VOBJ_LOCK(this);
  if (alive())
    for (VObjectList* node = children; node != nullptr; node = node->next) node->object->redraw(rect);
  unlock(this);
}

// The handler is queued with its data, not called here, so it does not run inside the code that
// changed the value.
void VObject::value_changed() {
  VHandler h = value_event_handler;
  if (h.function != nullptr) vq_insert_callback(this, h.function, h.data, nullptr, 0);
}

void VObject::descriptor_changed() {
  VHandler h = descriptor_event_handler;
  if (h.function != nullptr) vq_insert_callback(this, h.function, h.data, nullptr, 0);
}

// New entries go to the head of their chain. create_fin calls this once create_do has succeeded,
// so an object that failed before that cannot be found by id.
void VObject::enter_id_table() {
  i_lock_task(id_table_lock);
  int bucket = static_cast<int>(id % kIdBuckets);
  id_table[bucket] = new IdEntry{id, this, id_table[bucket]};
  i_unlock_task(id_table_lock, "v_id_table");
}

// Walks the links rather than the entries, so the first entry of a chain is taken out like any
// other. An object that was never entered is simply not found.
void VObject::leave_id_table() {
  i_lock_task(id_table_lock);
  for (IdEntry** link = &id_table[id % kIdBuckets]; *link != nullptr; link = &(*link)->next) {
    if ((*link)->object == this) {
      IdEntry* gone = *link;
      *link = gone->next;
      delete gone;
      break;
    }
  }
  i_unlock_task(id_table_lock, "v_id_table");
}

// Gives null for an unknown id, for a destroyed object and before init. The pointer comes back
// without a retain, so it does not by itself hold off the deletion of a zombie.
VObject* VObject::get_object_by_id(std::uint32_t wanted) {
  if (id_table_lock == nullptr) return nullptr;
  VObject* found = nullptr;
  i_lock_task(id_table_lock);
  for (IdEntry* e = id_table[wanted % kIdBuckets]; e != nullptr; e = e->next)
    if (e->id == wanted && e->object->alive()) {
      found = e->object;
      break;
    }
  i_unlock_task(id_table_lock, "v_id_table");
  return found;
}

// The text, such as a type name followed by " - 1000", is made at the first call and kept until
// the destructor frees it. A destroyed object gets a separate text with the mark added, so the
// kept one stays as it was.
const char* VObject::describe_self() {
  if (description == nullptr) {
    char text[64];
    const char* name = v_type_name(get_type());
    if (name != nullptr) std::snprintf(text, sizeof text, "%s - %u", name, id);
    else std::snprintf(text, sizeof text, "%ld - %u", get_type(), id);
    description = static_cast<char*>(d_alloc(static_cast<int>(std::strlen(text)) + 1));
    std::strcpy(description, text);
  }
  if (alive()) return description;
  std::size_t n = std::strlen(description);
  // The mark takes ten characters and the terminating zero one more, which fits in the 12 added.
  auto* text = static_cast<char*>(d_alloc(static_cast<int>(n) + 12));
  std::memcpy(text, description, n);
  std::strcpy(text + n, " DESTROYED");
  set_buffer(text);
  return text;
}
