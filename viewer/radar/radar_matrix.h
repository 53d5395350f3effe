// Radar matrices: per query thread, a quadtree of cells over the base
// coordinates recording which nodes were filed where and how far down in
// resolution each cell's area has been loaded.
#pragma once

#include "viewer/radar/radar.h"

radar_matrix* _new_radar_matrix(radar* r, radar_qt* entry);
// The entry's first root for the rectangle; null (nothing made) for a
// rectangle that is not finite.
radar_matrix* _init_radar_matrix(radar* r, radar_qt* entry, const float rect[4]);
void set_mx_rect(radar_matrix* m, float x0, float y0, float cx, float cy, float x1, float y1);
radar_matrix* _new_radar_matrix2(radar* r, radar_qt* entry, float parent_reso, const float quad[4]);
void stepup_radar_matrix(radar* r, radar_qt* entry, int dx, int dy);
// 0, or -1 when the root cannot be made to contain the rectangle.
int including_matrix(radar* r, radar_qt* entry, const float rect[4]);
rml* _get_radar_matrix(radar* r, radar_qt* entry, const float rect[4], int create, float x);
rml* __get_radar_matrix(radar* r, radar_qt* entry, const float rect[4], radar_matrix* cell, int create, float x);
rml* _get_radar_matrix_all(radar* r, float x, const float rect[4], int create);
rml* _new_radar_matrix_list(radar_matrix* m);
void _free_radar_matrix_list(rml* list);
rml* append_rml(rml* p, rml* q);
int rml_length(const rml* list);
void _insert_radar_matrix(radar* r, radar_matrix* cell, radar_crd* node);
// 0 filed (or nothing to file), -1 refused (no thread, or an area that is
// not finite).
int insert_radar_matrix(radar* r, std::int32_t query_thread_id, radar_crd* node, int lock);
// Files a node over an explicit area at an explicit resolution under an
// entry (what insert_radar_matrix does after computing the box).
int _file_radar_node(radar* r, radar_qt* entry, radar_crd* node, const float bbox[4], float reso);
void get_fitting_line(int* cut, float* lo, float* hi, float a, float b, float r, float wlo, float whi, float limit);
void get_fitting_rect(float out[4], int* cut, const float source[4], float r, radar* rd, radar_qt* entry);
void _fitting_check(radar* r, radar_qt* entry, const float view[4]);
void _fitting_check_all(radar* r, const float view[4]);
float _get_qt_min_reso(radar* r);
void _free_node_from_matrix(radar_matrix* cell);
void _free_radar_matrix(radar* r, radar_matrix* cell);
void _free_radar_matrix_all(radar* r);
void free_radar_matrix_all(radar* r);
void _empty_radar_matrix(radar_matrix* cell, int unlink);
void _empty_radar_matrix_in_query(radar* r, int unlink);
void _delete_node_from_crd(radar_crd* node);
void _delete_turning_loaded_reso(radar_matrix* cell, float value);
