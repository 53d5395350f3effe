// framedemo --labels: the on-map labels of the marks drawn, laid out by
// the text engine at the on-map resolution and placed out of each other's
// way in the base layer. Their information comes from the resource's
// server in GetInfo batches and is formatted with the on-map style its
// meta names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct daviri_flame;
struct resource_entry;

// Starts the styles and the string-picture ring, and records every mark
// the drawing asks a label for.
void start_city_labels();

struct placed_label {
  std::uint32_t code;
  std::string text;
  int width, height;         // the label picture's size
  float x0, y0, x1, y1;      // where it went (frame cells)
};

// Asks the information of the recorded marks of the children, formats
// their on-map forms, and places the labels whose on-map resolution the
// view reaches (cells per base unit, base units in degrees) into the
// layer. Prints one line per label; the placed ones are answered.
std::vector<placed_label> place_city_labels(daviri_flame* frame, std::int32_t layer_id,
                                            const std::vector<resource_entry*>& children, float cells_per_degree);

// The largest overlap of two placed labels, in percent of the smaller.
double worst_label_overlap(const std::vector<placed_label>& labels);
