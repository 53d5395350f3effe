// Judging a query form against one resource of a lump, as the metadata
// server does for pmd-query: every condition is decided here, where the
// client leaves the qualifiers undecided.
//
//   integer                 nonzero: true
//   (AND a b ...)           all true (two operands at least)
//   (OR a b ...)            one true (two operands at least)
//   (NOT a)                 the opposite
//   ([URL cond=C] url)      C absent or "full": the object URL equals url;
//                           "part": url occurs in it; "crd.full" and
//                           "crd.part": the same against the coordinate
//                           system's URL
//   (qualifier NS 0 "property" () value)
//                           value occurs among the resource's property words
//   (qualifier NS 0 "content.period" "W3C-DTF" "S / E")
//                           the resource's period meets S to E (either open)
//
// NS must be the namespace the server was given.
#pragma once

#include "lang/values/value.h"
#include "server/pmd_table.h"

#include <string>

// Deepest nesting of AND, OR and NOT judged; deeper is malformed.
constexpr int kMaxQueryDepth = 64;

struct pmd_subject {
  const pmd_resource* resource;
  std::string crd_url;     // absolute URLs, as the client writes them
  std::string object_url;
};

// 1 true, 0 false, -1 malformed.
int judge_query(qn_sexp* form, const pmd_subject& subject, const std::string& ns);

// The day a W3C-DTF text names as the start (fill "-01") or the end (fill
// "-12-31", "-31") of a period: "YYYY-MM-DD", or empty when unreadable.
std::string period_day(const std::string& text, bool end);
