/*
 * Searches the first two forms of a list for a ?xml or ?qn head with an encoding attribute and
 * hands the whole list to _q_xml_encoding with the first one found. A declaration lacking the
 * attribute does not end the search.
 */
#include "builtins/load/encoding_declaration.h"

#include "builtins/element/declaration.h"
#include "builtins/registry/support.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"

bool set_encoding(qn_sexp* forms) {
  qn_sexp* rest = forms;
  for (int i = 0; i < 2 && get_type(rest) == SEXP_PAIR; ++i, rest = as_pair(rest)->cdr) {
    qn_sexp* element = as_pair(rest)->car;
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(element)->car;
    if (get_type(head) != SEXP_SYMBOL) continue;
    if (!text_is(as_symbol(head)->name, "?xml") && !text_is(as_symbol(head)->name, "?qn")) continue;
    if (const l_char* encoding = get_sf_attribute(as_symbol(head)->fields, LIT("encoding"))) {
      _q_xml_encoding(forms, encoding);
      return true;
    }
  }
  return false;
}
