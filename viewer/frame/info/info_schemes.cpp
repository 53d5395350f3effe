/*
 * Enters the schemes described by a vector resource's metadata into that resource's scheme table.
 * schemes_from_meta has collect gather the scheme elements, then reads their attributes, resolves
 * both style addresses against the entry's own URL and inserts the names the table does not hold
 * yet. It returns the number entered, which is 0 for a null resource or one of another type.
 */
#include "viewer/frame/info/info_schemes.h"

#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/radar/style/style_cache.h"

#include <vector>

namespace {

int type_code(const l_char* text) {
  // A missing type counts as text/qn, while an unknown one gives -1, which makes schemes_from_meta
  // skip the element.
  if (text == nullptr) return kStyleQnText;
  std::vector<l_char> qn = {'t', 'e', 'x', 't', '/', 'q', 'n', 0}, xsl = {'t', 'e', 'x', 't', '/', 'x', 's', 'l', 0};
  auto same = [text](const std::vector<l_char>& b) {
    std::size_t i = 0;
    // The vector's size includes the closing 0. For "text/qn" the size is 8, so i stops at 7 at
    // most, and "text/qnx" fails because text[7] is not 0.
    for (; text[i] != 0 && i + 1 < b.size(); ++i)
      if (text[i] != b[i]) return false;
    return text[i] == 0 && i + 1 == b.size();
  };
  if (same(qn)) return kStyleQnText;
  if (same(xsl)) return kStyleXslText;
  return -1;
}

// The meta's elements headed "scheme", looked for in the meta element and
// at its top level (the reply holds the (meta ...) element in a list).
void collect(qn_sexp* value, std::vector<qn_sexp*>* out, int depth) {
  // Lists are entered at depths 0 to 2 only, which bounds the recursion on deeply nested data. For
  // ((meta (scheme ...))) the meta element is met at depth 0 and its scheme at depth 1.
  for (qn_sexp* cell = value; get_type(cell) == SEXP_PAIR && depth < 3; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(element)->car;
    if (get_type(head) == SEXP_SYMBOL) {
      const l_char* name = as_symbol(head)->name;
      const l_char scheme[] = {'s', 'c', 'h', 'e', 'm', 'e', 0}, meta[] = {'m', 'e', 't', 'a', 0};
      auto is = [name](const l_char* word) {
        int i = 0;
        for (; name[i] != 0 && word[i] != 0 && name[i] == word[i]; ++i) {
        }
        return name[i] == 0 && word[i] == 0;
      };
      if (is(scheme)) out->push_back(element);
      else if (is(meta)) collect(as_pair(element)->cdr, out, depth + 1);
    } else {
      collect(element, out, depth + 1);
    }
  }
}

bool has_scheme(resource_entry* resource, const l_char* name) {
  scheme_copy copy;
  return search_scheme(resource->vector.schemes, name, &copy);
}

}  // namespace

int schemes_from_meta(resource_entry* resource) {
  if (resource == nullptr || resource->type != kResourceVector) return 0;
  std::vector<qn_sexp*> elements;
  collect(resource->meta, &elements, 0);
  // Without a URL scheme there is no base to resolve against, and the loop below then skips every
  // element.
  const l_char* base = resource->entry_url.scheme != nullptr ? get_url_str2(&resource->entry_url) : nullptr;
  int entered = 0;
  for (qn_sexp* element : elements) {
    const qn_sym_field* a = as_symbol(as_pair(element)->car)->fields;
    const l_char* name = get_sf_attribute(a, LIT("name"));
    const l_char* card = get_sf_attribute(a, LIT("card"));
    const l_char* onmap = get_sf_attribute(a, LIT("onmap"));
    const int card_type = type_code(get_sf_attribute(a, LIT("card.type")));
    const int onmap_type = type_code(get_sf_attribute(a, LIT("onmap.type")));
    if (name == nullptr || card == nullptr || onmap == nullptr || card_type < 0 || onmap_type < 0 || base == nullptr)
      continue;
    l_char* card_url = compose_url(base, card);
    l_char* onmap_url = compose_url(base, onmap);
    // A scheme the data's own tags set already stays as they set it.
    if (card_url != nullptr && onmap_url != nullptr && !has_scheme(resource, name)) {
      insert_scheme_locked(&resource->vector.schemes, name, card_type, onmap_type, card_url, onmap_url);
      ++entered;
    }
    // Both composed strings are released whether or not the scheme was entered, and also when only
    // one of them could be composed.
    if (card_url != nullptr) d_f_ree(card_url);
    if (onmap_url != nullptr) d_f_ree(onmap_url);
  }
  return entered;
}
