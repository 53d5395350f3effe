// The toolkit's start in layers (the core, the composite layer, the
// viewer's widget layer), the main loop that serves the main-sequence
// queue, and the one gate through which the program quits.
#pragma once

#include <cstdint>

// A start layer: its start function, handed the next layer's record.
struct v_start_layer {
  int (*start)(void* a, void* b, const v_start_layer* next);
  const v_start_layer* next;
};

// Starts the toolkit: every layer gets a and b unchanged. Once, on the
// task that starts the viewer, before any object exists.
int vobject_init_qz(void* a, void* b);
int _vobject_init(void* a, void* b, const v_start_layer* layer);
int _vobject_init_qn(void* a, void* b, const v_start_layer* layer);
int _vobject_init_qz(void* a, void* b, const v_start_layer* layer);

// What later layers of the program add to the start: the viewer's widget
// layer and the creation of the display; null for none yet.
extern int (*v_widget_layer_start)();
extern void (*v_display_create)();

// 1 once the main loop has started.
extern int startup_flag;

// On a task: serves the main-sequence queue there for ever. On the
// platform's main thread: starts a task "ms_loop" (priority 5) that does,
// and returns 0.
int vobject_main();

// The quit gate: 0 refuses, non-zero allows; null always allows.
using vobject_quit_function = int (*)(void* a, void* b);
extern vobject_quit_function vobject_quit_callback;
// 1 when quitting goes ahead (the quit is posted to the event loop), 0
// when refused. Once allowed, later requests pass at once.
int vobject_quit(void* a, void* b);
// Quit events posted so far (tests).
int vobject_quit_posted();

// Runs the deferred layout pass now; 1 when nothing was marked.
int vobject_layout();
