// keldar: the process entry. The command line is read first; the client
// modes ("i", "o") keep the terminal's streams, the viewer sends its
// standard output and error to its private log. Then the memory budget,
// the application object on the Qt loop, the start-up hook, and the main
// routine as a task of priority 5.
#include "app/application.h"
#include "app/shell/first_paint.h"
#include "app/shell/launch.h"
#include "app/shell/log_file.h"
#include "app/shell/shell.h"
#include "host/tcp_listener.h"
#include "platform/qt_loop.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"
#include "runtime/system/sys_param.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

bool main_finished = false;

// At any exit but the end of main: a note in the log. The caller of exit
// is either the main routine's task (the client modes, failures), which
// leaves through shell_exit, or a fatal stop.
void QuitApplication() {
  if (main_finished) return;
  std::fprintf(stderr, "QuitApplication...\n");
  std::fflush(stderr);
}

void call_main(void*) { shell_main(); }

// The stop alert of a fatal error is its last step here: the log is
// flushed and the process leaves by _exit, so no static destructor runs
// while task stacks are still alive.
int fatal_alert(const char* text) {
  DisplayAlert(text);
  std::fprintf(stderr, "QuitApplication...\n");
  shell_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  note_process_start();
  launch_request request = parse_launch(argc, argv);
  if (request.mode == launch_mode::fail) {
    std::fputs(request.message.c_str(), stderr);
    return request.exit_status;
  }
  set_shell_launch(request);
  if (request.mode == launch_mode::viewer && std::getenv("KELDAR_LOG_TO_TERMINAL") == nullptr) {
    std::string path = viewer_log_path();
    std::fprintf(stderr, "keldar: the log is %s\n", path.c_str());
    if (!open_viewer_log()) return 1;
  }
  std::atexit(&QuitApplication);
  free_mem_size = machine_memory_budget();
  platform::QtLoop::prepare_environment();
  // The client modes open no window: they need no display.
  if (request.mode != launch_mode::viewer) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::QtLoop loop;
  VApplication application(loop);
  set_panic_alert(&fatal_alert);
  application.StartUp();
  if (queue_lock == nullptr) init_queue();
  create_task(&call_main, nullptr, 5, "_call__main");
  loop.run();
  main_finished = true;
  DeleteAllServerMaster();
  std::fflush(stdout);
  std::fflush(stderr);
  // The task stacks are still alive here: static destructors must not
  // run under them.
  _exit(0);
}
