// The global lump list and the links between lumps and the radars'
// coordinate-system nodes. Everything here runs under radar_lock.
#include "viewer/radar/lump/lump.h"

#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"
#include "viewer/radar/radar_internal.h"
#include "runtime/scheduler/task.h"
#include "viewer/radar/query_thread.h"

// Keeps the shared lumps alive for exactly as long as nodes refer to them. Each link record sits
// on two singly linked lists, one starting at the lump and one at the node, so removing it from
// one side means finding it on the other too. Dropping a node's links frees each lump that loses
// its last one, while freeing a lump first detaches it from its nodes. Private copies made for
// beams stay outside the global list and carry no links.
lump* lump_list = nullptr;

namespace {

void free_lump_record(lump* l) { delete l; }

// Unlinks one link from the node's list; false when it is not there.
bool unlink_from_crd(lump_crd* link) {
  // Walks the addresses of the pointers, so the first link needs no special case.
  for (lump_crd** at = &link->crd->lump_links; *at != nullptr; at = &(*at)->next_in_crd) {
    if (*at == link) {
      *at = link->next_in_crd;
      return true;
    }
  }
  return false;
}

bool unlink_from_lump(lump_crd* link) {
  for (lump_crd** at = &link->the_lump->crd_links; *at != nullptr; at = &(*at)->next_in_lump) {
    if (*at == link) {
      *at = link->next_in_lump;
      return true;
    }
  }
  return false;
}

void take_out_of_list(lump* l) {
  for (lump** at = &lump_list; *at != nullptr; at = &(*at)->next) {
    if (*at == l) {
      *at = l->next;
      l->next = nullptr;
      return;
    }
  }
}

radar_text unit_of(qn_sexp* value) {
  const l_char* unit = nullptr;
  if (get_type(value) == SEXP_INTEGER) unit = as_integer(value)->unit;
  else if (get_type(value) == SEXP_FLOATING) unit = as_floating(value)->unit;
  return unit != nullptr ? radar_text(unit) : radar_text();
}

// Depth first, in order; empty when no number carries a unit.
radar_text first_unit(qn_sexp* form, int depth) {
  // Bounds the recursion on deeply nested forms; anything deeper counts as having no unit.
  if (depth > 64) return radar_text();
  if (get_type(form) == SEXP_INTEGER || get_type(form) == SEXP_FLOATING) return unit_of(form);
  // Each element is searched fully before the next one: 0, 10km, 5m gives km, since the bare 0
  // yields nothing. The tail of a dotted list is not looked at.
  for (qn_sexp* cell = form; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    radar_text found = first_unit(as_pair(cell)->car, depth + 1);
    if (!found.empty()) return found;
  }
  return radar_text();
}

}  // namespace

lump* _search_radar_lump(const l_char* name) {
  for (lump* l = lump_list; l != nullptr; l = l->next)
    if (l->name == name) return l;
  return nullptr;
}

int _insert_radar_lump_list(lump* l) {
  // On a duplicate name the lump is not taken over and still belongs to the caller.
  if (_search_radar_lump(l->name.c_str()) != nullptr) return -1;
  l->next = lump_list;
  lump_list = l;
  return 0;
}

lump* _new_radar_lump(const l_char* name, const l_char* path) {
  auto* l = new lump;
  l->name = name;
  l->path = path;
  return l;
}

lump* _copy_radar_lump_1(const lump* l) {
  auto* copy = new lump(*l);
  copy->next = nullptr;
  // The member-wise copy would otherwise share the original's links, which belong to the global
  // lump alone.
  copy->crd_links = nullptr;
  return copy;
}

lump* merge_radar_lump(lump* list, const lump* l) {
  for (lump* c = list; c != nullptr; c = c->next)
    if (c->name == l->name) return list;
  lump* copy = _copy_radar_lump_1(l);
  // The copy becomes the new head, so the caller must keep the returned pointer.
  copy->next = list;
  return copy;
}

void free_radar_lump_copies(lump* list) {
  while (list != nullptr) {
    lump* next = list->next;
    free_lump_record(list);
    list = next;
  }
}

void _insert_radar_lump(radar* r, radar_crd* node, lump* l) {
  // The new link goes to the front of both lists. Nothing here checks whether the pair is linked
  // already.
  auto* link = new lump_crd{l->crd_links, node->lump_links, l, node};
  l->crd_links = link;
  node->lump_links = link;
  new_tick(&trigger_tick, 0, reinterpret_cast<std::intptr_t>(r));
}

void _delete_lump_crd_node_from_lump(lump* l) {
  while (lump_crd* link = l->crd_links) {
    l->crd_links = link->next_in_lump;
    // A link found on only one side means the two lists disagree, and going on would leave a
    // pointer to freed memory.
    if (!unlink_from_crd(link)) er_panic("_delete_lump_crd_node_form_lump(1)");
    delete link;
  }
}

void _delete_lump_crd_node_from_crd(radar_crd* node) {
  while (lump_crd* link = node->lump_links) {
    node->lump_links = link->next_in_crd;
    // Saved before the link is deleted, because the test for the last node still needs the lump.
    // With two nodes on a lump, the first removal leaves it listed and the second frees it.
    lump* l = link->the_lump;
    if (!unlink_from_lump(link)) er_panic("_delete_lump_crd_node_from_crd(1)");
    delete link;
    if (l->crd_links == nullptr) {
      take_out_of_list(l);
      free_lump_record(l);
    }
  }
}

void _free_radar_lump(lump* l) {
  take_out_of_list(l);
  // Has to come before the delete, or nodes would keep links to a lump that is gone.
  _delete_lump_crd_node_from_lump(l);
  free_lump_record(l);
}

// No reference is added to the node found, so the result holds only while the caller keeps
// radar_lock.
radar_crd* _search_crd_path(radar* r, const l_char* url) {
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next)
    if (n->lump_links != nullptr && n->crd_url && *n->crd_url == url) return n;
  return nullptr;
}

lump_crd* crd_lumps(const radar_crd* node) { return node->lump_links; }

radar_text get_minrect_unit(qn_sexp* form) {
  radar_text unit = first_unit(form, 0);
  return unit.empty() ? radar_ltext("m") : unit;
}
