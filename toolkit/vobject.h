// Toolkit objects: one tree of windows, widgets and containers hanging from
// the display, each with a uniform status, a numeric id and its own
// recursive lock. Concrete classes make their platform parts in create_do
// and destroy_do and extend the status handling with flags of their own.
#pragma once

#include "toolkit/vsemaphore.h"
#include "toolkit/vstatus.h"

#include <cstdint>

struct s_rect;
class LPane;
struct waitsync_client;

// Type numbers: plain objects below 4096, composites from 4096.
enum : long {
  VT_DISPLAY = 0, VT_WINDOW = 1, VT_SCROLL_VIEW = 2, VT_ALIGN_VIEW = 3, VT_HALIGN_VIEW = 4,
  VT_VALIGN_VIEW = 5, VT_TABLE_VIEW = 6, VT_BUTTON = 7, VT_PUSH_BUTTON = 8, VT_CHECK_BOX = 9,
  VT_RADIO_BUTTON = 10, VT_POPUP_BUTTON = 11, VT_STATIC_TEXT = 12, VT_SLIDER = 13, VT_DRAW = 14,
  VT_EX_DRAW = 15, VT_EDIT_TEXT = 16, VT_SEPARATOR = 17, VT_HSEPARATOR = 18, VT_VSEPARATOR = 19,
  VT_GROUP_BOX = 20, VT_TAB_VIEW = 21, VT_TREE_VIEW = 22, VT_PROGRESS_BAR = 23, VT_SPLIT_VIEW = 24,
  VT_HSPLIT_VIEW = 25, VT_VSPLIT_VIEW = 26, VT_BACK_COLOR_VIEW = 27, VT_FOCUS_VIEW = 28,
  VT_MACRO = 0x1000, VT_ER_IVOD = 0x2001, VT_QN_EDIT_LINE = 0x2002, VT_QN_TREE_VIEW = 0x2003,
  VT_QZ_FLAME = 0x4001, VT_QZ_INDICATE = 0x4002, VT_QZ_QUERY_INDICATE = 0x4003, VT_OBJECT = 0x7fff,
};
constexpr long kFirstCompositeType = 4096;

constexpr std::uint32_t kAliveTime = 0x7fffffff;

// Fills the type-name registry (toolkit start); names of the registered
// classes, or null.
void v_register_class();
const char* v_type_name(long type);

class VObject {
 public:
  struct FreeList {
    void* data;
    void (*function)(int reason, void* data);  // reason 1 destroyed, 2 deleted
    FreeList* next;
  };
  using Factory = VObject* (*)();

  // Fields in their fixed order. The lock field is `v_lock` because the
  // static lock operation below takes the name.
  VSemaphore* v_lock;
  VObject* window = nullptr;
  VObject* parent = nullptr;
  VObjectList* children = nullptr;
  std::uint32_t id;
  std::uint32_t attr = 0;
  std::int32_t value = 0;
  void* ws = nullptr;
  std::int32_t fsize = 130;
  l_char* descriptor = nullptr;
  unsigned vert_desc : 1 = 0;
  unsigned visible : 1 = 0;
  unsigned enabled : 1 = 0;
  unsigned homogeneous : 1 = 0;
  VSize spacing;
  unsigned alignh : 2 = 0;
  unsigned alignv : 2 = 0;
  VSize padding;
  void* cursor = nullptr;
  VHandler value_event_handler;
  VHandler descriptor_event_handler;
  VHandler destroy_handler;
  VSize min_size;
  VSize size;
  VSize position;
  char* description = nullptr;
  std::uint32_t destroyed_time = kAliveTime;
  void* info = nullptr;
  FreeList* free_list = nullptr;
  // Holders of the pointer besides the tree (queued events, running
  // handlers): a zombie is deleted only when none is left.
  std::int32_t references = 0;
  VObject* next_zonbie = nullptr;

  VObject();
  VObject(const VObject&) = delete;
  VObject& operator=(const VObject&) = delete;

  // Virtual operations in slot order.
  virtual long get_type() const { return VT_OBJECT; }
  virtual int max_children() const { return 0; }
  virtual VExError get_status(VObjectStatus* out, std::uint32_t flags);
  virtual VExError set_status(const VObjectStatus* in, std::uint32_t flags);
  virtual void child_status_changed(VObject*, LPane*) {}
  virtual void redraw(s_rect* rect);
  virtual void value_changed();
  virtual void descriptor_changed();
  virtual VObject* get_object_by_name(unsigned long*) { return nullptr; }
  virtual void waitsync(waitsync_client*, int) {}
  virtual void* get_info_this() { return info; }
  virtual VExError add_child_do(VObject*) { return {}; }
  virtual void remove_child_do(VObject*) {}
  virtual ~VObject();
  virtual VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) = 0;
  virtual VExError create_do_out_of_lock(const VObjectStatus*, std::uint32_t, VObject*, void*) { return {}; }
  virtual VExError destroy_do(VObject* host) = 0;
  virtual void destroy_do_out_of_lock(VObject*) {}
  virtual VError accept_child_ex(long, VObject*) { return 0; }

  bool alive() const { return destroyed_time == kAliveTime; }

  // The toolkit's tables, locks and the zombie tick (toolkit start).
  static void init();
  static VObject* get_object_by_id(std::uint32_t id);
  static std::uint32_t next_id;

  static void lock(VObject* obj, const char* file, int line);
  static void unlock(VObject* obj);
  static int is_locked(VObject* obj);
  void lock_every_child();
  void unlock_every_child();

  VError set_parent(VObject* p);
  VError add_child(VObject* child);
  VError remove_child(VObject* child);
  VError accept_child(long type, VObject* child, VObjectList** last);
  VObject* get_nmc(int force);
  const char* describe_self();

  // Creation and destruction.
  static VObject* create_tmp(Factory factory, long type, const VObjectStatus* status, std::uint32_t flags,
                             VExError* error, void* arg);
  VExError create_fin(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg);
  VError destroy();
  void free_on_release(void* data, void (*function)(int reason, void* data));
  void free_on_release_list(FreeList* list);
  void v_zonbie_insert();
  static void v_zonbie_tick();
  static int zonbie_count();
  // The clock of destruction times and of the zombie tick (seconds); tests
  // give their own.
  static std::uint32_t (*clock)();
  // Where "free %d" and the creation reports go; standard error unless a
  // test records them.
  static void (*report)(const char* line);

  // Pointer holders outside the tree.
  static void retain(VObject* obj);
  static void release(VObject* obj);

  // Called by the id table and the tree operations.
  void enter_id_table();
  void leave_id_table();
};

#define VOBJ_LOCK(obj) VObject::lock((obj), __FILE__, __LINE__)

// Makes the zombie lock and starts the one-second zombie tick.
void v_zonbie_init();

// A handler that destroys its object (a window's close box).
void v_object_destroyer(VObject* obj, void* data, void* arg);

// Drops composites from a child list in favour of the plain objects they
// stand for; entries with none are removed.
VObjectList* convert_to_nmc_list(VObjectList* list);
