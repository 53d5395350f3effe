// framedemo --script FILE: gestures applied to the demo's frame one step
// at a time, each writing the frame's plane right after the gesture (the
// preview made from what the frame showed) and after the layers have
// redrawn (the new view) as PNG pictures.
//
// One step a line ('#' starts a comment; coordinates in cells):
//   projection plane|globe     before the base is shown: how to view it
//   drag X0 Y0 X1 Y1           a move (plane) or a turn (globe)
//   zoom RATIO
//   rotate X0 Y0 X1 Y1
//   resize W H
//   goto PATH X Y ANGLE RESOLUTION   PATH on the demo's server
//   click X Y                  writes the selection plane as well
//   click-at LON LAT           a click through the frame's click at the cell
//                              that shows the base point; with the click
//                              information started, waits for its answer
//                              (event 3, which the frame's callback prints)
#pragma once

#include <functional>
#include <string>
#include <vector>

struct daviri_flame;
struct resource_entry;

struct script_step {
  std::string verb;
  std::vector<std::string> words;
  int line = 0;
};

struct gesture_script {
  std::string projection;  // "", "plane" or "globe"
  std::vector<script_step> steps;
};

// False with a message on standard error when the file cannot be read or
// a line is not a step.
bool read_gesture_script(const std::string& path, gesture_script* script);

// Shows the base as the script asks: an angular base viewed as a plane
// keeps its longitudes and latitudes as plane coordinates.
void prepare_script_base(const gesture_script& script, resource_entry* base);

struct script_target {
  daviri_flame* frame;
  std::string server;  // prefix of goto paths
  std::string out;     // directory of the pictures
  std::function<void(int width, int height)> resized;  // the demo's image follows the frame
  std::function<void()> wait_drawn;                    // until the layers have redrawn
  std::function<int()> click_answers;                  // event 3 answers so far (null: none come)
};

// True when a step clicks at a base point (the click information is
// wanted).
bool script_clicks_at(const gesture_script& script);

// Runs the steps; 0, or 1 when a picture could not be written.
int run_gesture_script(const gesture_script& script, const script_target& target);
