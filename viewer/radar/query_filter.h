// Query regulation, the client's query filter and the virtual lump.
#pragma once

#include "lang/values/value.h"
#include "runtime/lstring.h"

#include <string>

// The local domain for host completion: the domain part of this machine's
// host name (empty when it has none). Tests set their own (null: back).
std::string radar_local_domain();
void set_radar_local_domain(const char* domain);
// The URL text with its host completed by the local domain; a new l-string
// the caller frees with d_f_ree.
l_char* radar_url_regulation(const l_char* text);

qn_sexp* radar_query_regulation(qn_sexp* form);
qn_sexp* rqr_pair(qn_sexp* form);
qn_sexp* rqr_list(qn_sexp* form);
qn_sexp* rqr_URL(qn_sexp* form);

qn_sexp* get_url_pair(qn_sexp* list, qn_sexp* form);

// 1 true, 0 false, 2 undecided, -1 malformed.
int check_filter_query(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_pair(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_AND(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_OR(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_NOT(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_URL(const l_char* crd_url, const l_char* object_url, qn_sexp* form);
int check_filter_query_qualifier(const l_char* crd_url, const l_char* object_url, qn_sexp* form);

// The pairs (url url) of the coordinate systems the body names that its
// own conditions accept, in order of appearance; null when none or when
// the body is malformed.
qn_sexp* virtual_lump(const float* rect, float lo, qn_sexp* form, float hi);
