// What the widget's parts share: the sequence discipline that keeps
// picture changes in the frame's order, the plane copies, the previews of
// gestures, the frame's event callback and the widget event queue.
#pragma once

#include "app/mapframe/flame/flame_widget.h"
#include "runtime/queues/queue.h"

#include <cstdint>

// ---- Sequence discipline (under the redraw lock) ----

// n 0: nothing; n < 0: waits for no holder and no number being applied,
// then holds the picture exclusively (previews); n > 0: waits until n is
// the successor of the last number applied (or none was), then applies it.
// A predecessor that does not come within a quarter second is not waited
// for longer: the frame numbers changes no widget checks in.
void checkin_seq(flame_work* work, std::int32_t n);
void checkout_seq(flame_work* work, std::int32_t n);
// In and out at once, for a number whose change needs no picture work.
void countup_seq(flame_work* work, std::int32_t n);
// The number after n: 0x7fffffff is followed by 1.
std::int32_t next_seq(std::int32_t n);

// Checks a number in for its scope, so that every path checks it out.
class SeqHold {
 public:
  SeqHold(flame_work* work, std::int32_t n) : work_(work), n_(n) { checkin_seq(work_, n_); }
  ~SeqHold() { checkout_seq(work_, n_); }
  SeqHold(const SeqHold&) = delete;
  SeqHold& operator=(const SeqHold&) = delete;
  std::int32_t number() const { return n_; }

 private:
  flame_work* work_;
  std::int32_t n_;
};
// The preview's exclusive hold.
constexpr std::int32_t kSeqExclusive = -1;

// True while the drawing area is there and the widget alive.
bool area_alive(flame_work* work);

// ---- Planes into the picture ----

// Copies a plane into the preview image when one exists, else into the
// drawing area's image (under the interface lock): -1 for an empty
// rectangle, no pixels of the rectangle's size or no image, 1 into the
// preview, 0 into the area's image. The no-colour cell is white with
// set_plane and leaves the pixel with set_plane_trans.
int set_plane(flame_work* work, const daviri_plane* plane);
int set_plane_trans(flame_work* work, const daviri_plane* plane);
// The copy itself onto a taken 32-bit image; cells outside it are skipped.
void set_plane_32(VImage* target, const daviri_plane* plane);
void set_plane_trans_32(VImage* target, const daviri_plane* plane);
// A colour cell as an opaque pixel word.
constexpr std::uint32_t plane_cell_word(std::uint32_t cell) {
  return 0xFF000000u | ((cell >> 2) & 0xFF) << 16 | ((cell >> 12) & 0xFF) << 8 | ((cell >> 22) & 0xFF);
}
// The opaque average colour of an image's border (corners counted twice).
std::uint32_t border_average(const VImage* taken);
// Redraws the drawing area (a rectangle, or all of it for null).
void redraw_area(flame_work* work, const s_rect* rect);

// ---- Previews (opacity moves) ----

struct move_set {
  void* (*param)(flame_work* work);
  std::int32_t (*commit)(flame_work* work);
  int (*index)(flame_work* work);
  int (*compare)(const void* a, const void* b);
  void (*free_param)(void* param);
};
extern const move_set ms_grab;
extern const move_set ms_rotate;
extern const move_set ms_zoom;

void set_opac_mode(flame_work* work, const move_set* set);
void opac_move(flame_work* work);
void opac_stop(flame_work* work);
// Frees the preview image and the index (under the interface lock).
void drop_preview(flame_work* work);
// Maps the preview image into the drawing area's image by the index.
void convert_image_32(flame_work* work);

// ---- Gestures ----

void drag_image_handler(VObject* area, void* work, void* event);
void resize_handler(VObject* area, void* work, void* size);
void zoom_in(VObject* object, void* work, void* argument);
void zoom_out(VObject* object, void* work, void* argument);
void redraw_handler(flame_work* work, VSize size);
// The click: one information request for the point; a page it names is
// shown when it is an http or https address.
void click_op(flame_work* work, int x, int y);
// The resting pointer's step, given every mouse event.
void instop_handler(flame_work* work, int kind, int x, int y, int w, int h);
void cancel_resting(flame_work* work);

// ---- Events ----

void interface_event_func(daviri_flame* frame, int kind, void* data, std::intptr_t work);
void pixelmap_task(void* work);
// Wakes the pixel-map task for a redraw of the whole frame.
void request_redraw(flame_work* work);

// Widget event items.
enum : std::int32_t { kVfqInsert = 0, kVfqChangeBase = 1, kVfqPoint = 2, kVfqInfoList = 4 };
struct infolist_entry;
// An item of the widget event queue.
struct vqz_flame_t {
  queue_node node;
  std::int32_t kind;
  flame_work* work;
  flame_point point;
  infolist_entry* list;  // kind 4: the item's own copy (values shared)
};
void init_vqz_flame_queue();
// Queues an item of the kind; nothing without an indicate tree.
void vqz_flame_post(flame_work* work, std::int32_t kind, flame_point point = {});
// Queues a copy of an information list (the item owns it); a waiting list
// of the widget is dropped first, so at most one waits.
struct infolist_entry;
void vqz_flame_post_info(flame_work* work, infolist_entry* list);
// Hands the gathered information values to the widget's handler.
void call_info_handler(flame_work* work, qn_sexp* values);

// Shows a page from map data: only http and https addresses reach the
// browser; any other is logged and dropped. True when asked for.
bool flame_show_page(const l_char* address);

// ---- Layer rows and the indicator ----

// The widget's handle for callbacks that may outlive it (made on first
// use; looked up as null once dropped at destruction).
std::uint32_t flame_handle(flame_work* work);
void drop_flame_handle(flame_work* work);
// Forgets the row records (the rows' objects belong to the tree).
void drop_layer_rows(flame_work* work);
// The radar's indicate callback: the counters go to the GUI event queue,
// where the indicator's gauges are set from them.
void indicate_from_radar(radar_indicate* counters, void* data);
// Attaches the radar's indicate event when an indicator is set (nothing
// while the switch is idle).
void attach_indicator(flame_work* work);
// Gives the indicate tree the widget's focus callback.
void attach_tree_focus(flame_work* work);
class VqnTreeView;
// The tree's focus callback: mode 1 answers copy available for a
// selection, mode 2 copies, modes 3 and 4 answer 0.
int flame_focus_handler(int mode, VqnTreeView* tree, int command, int count, VObject** objects, std::uint32_t data);

// ---- Settings helpers ----

void _lock_select_mode(flame_work* work, const char* file, int line);
void unlock_select_mode(flame_work* work);
void set_move_mode(flame_work* work, std::int32_t mode);
void mode_button_handler(VObject* button, void* work, void* argument);
void buttons_control_handler(VObject* marshaler, void* work, void* argument);

// One line on standard error per frame operation a gesture commits, when
// the environment variable KELDAR_FLAME_TRACE is set at module start (for
// following gestures from outside the process).
void flame_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The runtime clock in seconds (tests may set their own).
extern std::uint32_t (*flame_clock)();
