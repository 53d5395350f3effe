// The index planes and matrices that describe a gesture: the zoom index
// (a source column per target column and a source row per target row),
// the point index plane of a rotation or globe turn (a source cell per
// target cell), the 3 x 3 turns of the globe, and the angles of drags.
// The frame's preview and the widget's both build them from here.
#pragma once

#include "viewer/resource/geometry/geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Fills columns[width] and rows[height] with the source column (row) of
// each target one, -1 when it falls outside; a ratio above 1 enlarges.
// 0, or -1 (nothing filled) for a ratio that is not positive and finite.
int wf_make_zoom_index(std::int32_t* columns, std::int32_t* rows, float ratio, int width, int height);

// A rotation about the frame centre: source = (t.x + m11 x + m12 y,
// t.y + m21 x + m22 y).
struct rotate_matrix {
  float tx, ty, m11, m12, m21, m22;
};
// The rotation that brings the drag's end direction back onto its start
// direction; -1 when either end lies on the centre (no direction).
int wf_rotate_matrix(rotate_matrix* out, float x0, float y0, float x1, float y1, int width, int height);
// Fills index[2 * width * height] with (source x, source y) pairs, (-1, -1)
// where the source is outside; -1 (nothing filled) for a drag without
// direction.
int wf_make_rotate_index(std::int32_t* index, float x0, float y0, float x1, float y1, int width, int height);

// ---- The globe ----

void get_round_matrix3d_lambda(float m[9], double t);  // about the vertical axis
void get_round_matrix3d_phi(float m[9], double t);     // about the horizontal axis
void get_round_matrix3d_cita(float m[9], double t);    // about the view axis
// out = a x b (3 x 3, row by row).
void matrix3_multiply(float out[9], const float a[9], const float b[9]);
// out = m (x, y, z).
void matrix3_apply(double out[3], const float m[9], double x, double y, double z);

// Longitude and latitude (radians) of the unit-sphere point.
void get_globe_position3d(double out[2], double x, double y, double z);
// Of the globe point under (x, y) relative to the globe's centre, radius r
// in cells: 0, or -1 off the globe (or for a radius that is not positive).
int get_globe_position(double out[2], double x, double y, double r);
// The turn that takes the drag's end point back onto its start point:
// 0, or -1 when either lies off the globe.
int get_gmatrix(float m[9], double x0, double y0, double x1, double y1, double r);
// The point index plane of a globe turn by the drag (frame cells) on a
// globe of radius r centred in the frame: 0, or -1 when a drag point lies
// off the globe (nothing filled).
int wf_make_gmatrix_index(std::int32_t* index, float x0, float y0, float x1, float y1, double r, int width,
                          int height);

// The globe's depth over the cells of a width x height frame with the
// globe of radius r centred on it: sqrt(r^2 - X^2 - Y^2) for the cell's
// offsets (X, Y) from the centre cell, -1 off the disc. The depth depends
// on |Y| only through the row, so only the rows from the centre down are
// held (row |Y| of the frame's width). It depends on nothing of the drag:
// the events of one drag share it, and their index planes need no square
// root per cell.
struct globe_depths {
  double r = 0;
  int width = 0, height = 0;
  std::vector<double> z;  // (height / 2 + 1) rows of width
  bool fits(double radius, int w, int h) const { return r == radius && width == w && height == h && !z.empty(); }
};
// The columns j0 .. j1 of row i of a width x height frame that lie on the
// disc of radius r about the frame's centre cell, none beyond column
// columns - 1: true, or false where the row misses the disc (or lies
// outside the frame). Every cell outside the span is off the globe.
bool globe_row_span(double r, int width, int height, int i, int columns, int* j0, int* j1);
// Fills out for the radius and the frame; -1 (out emptied) for a radius
// that is not positive and finite or a frame without cells.
int wf_make_globe_depths(globe_depths* out, double r, int width, int height);
// The point index plane of a globe turn as wf_make_gmatrix_index makes it,
// with the depths made beforehand for the frame's size and radius. With
// outside_written, the cells off each row's disc span already hold -1 (a
// plane refilled in place for the same depths) and are not written again.
int wf_make_gmatrix_index(std::int32_t* index, float x0, float y0, float x1, float y1, const globe_depths& depths,
                          bool outside_written = false);
// The picture of a globe turn without the index plane: each target cell
// (rows of target_row words, w x h of them) is the source cell (rows of
// source_row words, sw x sh) the plane would name, or fill where it names
// none or one outside the source. 0, or -1 (nothing drawn) as for the plane.
int wf_gmatrix_remap(std::uint32_t* target, std::size_t target_row, int w, int h, const std::uint32_t* source,
                     std::size_t source_row, int sw, int sh, std::uint32_t fill, float x0, float y0, float x1,
                     float y1, const globe_depths& depths);
// wf_gmatrix_remap without the vector gathers, one cell at a time: the
// reference the gathering rows are held to, cell for cell.
int wf_gmatrix_remap_per_cell(std::uint32_t* target, std::size_t target_row, int w, int h,
                              const std::uint32_t* source, std::size_t source_row, int sw, int sh, std::uint32_t fill,
                              float x0, float y0, float x1, float y1, const globe_depths& depths);
// out cell = fill where the index is -1, else the source cell with bits.
void index_move(std::uint32_t* out, const std::uint32_t* source, const std::int32_t* index, int width, int height,
                std::uint32_t fill, std::uint32_t bits);

// ---- Drag angles ----

// The direction of (dx, dy) from the upward axis; 0 for no length.
double get_rad(double dx, double dy);
// The signed angle of the drag about the centre of a width x height
// frame; 0 for a drag without direction.
double get_radian(int width, int height, float x0, float y0, float x1, float y1);

// The point (x, y) as floats.
qz_point v2qz_point(std::int32_t x, std::int32_t y);
