// framedemo --labels: the on-map labels the frame's draw pass places for
// the marks and polygons it draws. Their information comes from the
// resources' servers in GetInfo batches, is formatted with the on-map
// style the metas name and laid out by the text engine; the click
// information places each label out of the other pictures' way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts the fonts, the text engine, the styles and the string-picture
// ring, and turns the draw pass's on-map labels on.
void start_city_labels();

struct placed_label {
  std::uint32_t code;
  std::string text;
  int width, height;         // the label picture's size
  float x0, y0, x1, y1;      // where it went (frame cells)
};

// Prints one line per label laid out so far (the last time each object's
// label was laid out), in code order, and answers the placed ones.
std::vector<placed_label> report_city_labels();

// The largest overlap of two placed labels, in percent of the smaller.
double worst_label_overlap(const std::vector<placed_label>& labels);
