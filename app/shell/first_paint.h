// The log line that times the viewer's start: when the main window paints
// for the first time, "first paint: cpu C ms, wall W ms", C the process's
// cpu time and W the time since main began. The start benchmark reads it.
#pragma once

class QWidget;

// At the very start of main.
void note_process_start();
// Logs the line at the window's first paint, once.
void report_first_paint(QWidget* window);
