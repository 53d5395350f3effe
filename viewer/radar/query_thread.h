// Query threads: what a frame's radar loads, as records kept per radar,
// and their QN query form both ways.
#pragma once

#include "viewer/radar/radar.h"

// The metadata namespace every qualifier names: the setting QZ_NAMESPACE
// of Env1 when it is a text, else "qnp://HOST:8080/qz_metadata" with the
// setting QZ_METADATA_HOST (default "localhost"). Kept in the calling
// task's release ring.
const l_char* qz_namespace();
// Sets the namespace text for this process (tests, tools); null goes back
// to the setting.
void set_qz_namespace(const l_char* text);

// ---- Records ----

void free_query_thread(query_thread* chain);
void duplicate_q_thread(query_thread* dst, const query_thread* src);
void _copy_q_thread(query_thread* dst, const query_thread* src);
int _cmp_q_thread(const query_thread* a, const query_thread* b);

// ---- The query form ----

// Mode 0 the body, 1 the element without id, 2 with id.
qn_sexp* q_thread_to_sexp_1(const query_thread* thread, int mode);
qn_sexp* q_thread_to_sexp(const query_thread* chain, int mode);
query_thread* sexp_to_q_thread(qn_sexp* form);
int sexp_to_q_thread_1(query_thread* record, qn_sexp* form);

// ---- Radar operations ----

int rc_insert_q_thread(radar* r, query_thread* chain);
int _rc_insert_q_thread(radar* r, query_thread* chain);
int rc_delete_q_thread(radar* r, std::int32_t id);
int rc_set_q_thread(radar* r, query_thread* chain);
int rc_replace_q_thread(radar* r, query_thread* chain);
query_thread* rc_get_q_thread(radar* r);
query_thread* _get_q_thread(radar* r);
std::int32_t* get_valid_qt_id_list(radar* r);
std::int32_t* _get_valid_qt_id_list(radar* r);
radar_qt* _new_q_thread(radar* r, const query_thread* content);
int _delete_q_thread(radar* r, std::int32_t id);
radar_qt* _search_q_thread(radar* r, std::int32_t id);
radar_qt* _search_q_thread_by_content(radar* r, const query_thread* record);
std::int32_t _get_new_id(radar* r);
void _free_query_thread_list(radar* r, radar_qt* entry, int single);
std::int32_t* insert_q_thread_id(std::int32_t* array, std::int32_t id);
void** insert_q_thread_list_ptr(void** array, void* pointer);
void free_q_thread_array(void* array);

// The last id handed out, shared by all radars (tests set it).
extern std::int32_t q_thread_id;

// ---- Triggers ----

void query_trigger(radar* r, std::int32_t drop_links);
void query_trigger2(radar* r);
// The trigger without the task exclusion (the caller holds no radar lock).
void _query_trigger(radar* r, std::int32_t drop_links);
void trigger_tick(std::intptr_t radar_argument);
