/*
 * Builds, copies, joins, reverses and frees linked chains of conversion steps, and sends arrays of
 * points through them. The functions that copy leave their input alone and hand back new steps,
 * which the caller releases with free_mh. Both conversions end in apply_step, which picks the
 * kernel by the step's kind and direction. Going from head to tail needs just the next links; the
 * opposite way first rebuilds the previous links, because the builders leave them null.
 */
#include "viewer/resource/chains/mh.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

namespace {

mh* alloc_step() {
  auto* step = static_cast<mh*>(d_alloc(sizeof(mh)));
  step->next = nullptr;
  step->previous = nullptr;
  return step;
}

mh* copy_step(const mh* step) {
  mh* copy = alloc_step();
  *copy = *step;
  // The assignment above also copied both links, so they are cleared, or the copy would lead back
  // into the source chain. A map step's copy shares the map entry.
  copy->next = nullptr;
  copy->previous = nullptr;
  return copy;
}

// Applies one step forwards (inverted = false) or inverted.
void apply_step(mh* step, bool inverted, qz_point* points, float* resolutions, int count, const char* panic) {
  int direction = step->direction;
  // Tested before the kind, so a step with another direction is skipped without a panic even if
  // its kind is unknown.
  if (direction != 0 && direction != 1) return;
  // Direction 1 run inverted gives false != true, so the forward kernel runs; direction 0 inverted
  // gives the reverse one.
  bool forward = (direction == 0) != inverted;
  switch (step->kind) {
    case kStepMap:
      if (forward)
        map_conv_forward(step->map, points, resolutions, count);
      else
        map_conv_reverse(step->map, points, resolutions, count);
      return;
    case kStepLinear:
      if (forward)
        map_conv_forward_ln(&step->ln, points, resolutions, count);
      else
        map_conv_reverse_ln(&step->ln, points, resolutions, count);
      return;
    case kStepProjection:
      if (forward)
        map_conv_forward_pp(&step->pp, points, resolutions, count);
      else
        map_conv_reverse_pp(&step->pp, points, resolutions, count);
      return;
    default:
      er_panic(panic);
  }
}

}  // namespace

mh* new_mh(resource_entry* map, int direction) {
  if (map == nullptr) er_panic("new_mh");
  mh* step = alloc_step();
  step->kind = kStepMap;
  step->direction = static_cast<std::int16_t>(direction);
  step->map = map;
  return step;
}

mh* cons_mh(resource_entry* map, int direction, mh* next) {
  mh* step = new_mh(map, direction);
  // The chain passed as next is linked in, not copied, so freeing the result frees it too.
  step->next = next;
  return step;
}

mh* new_mh_linear(const ln_param& parameters, int direction, mh* next) {
  mh* step = alloc_step();
  step->kind = kStepLinear;
  step->direction = static_cast<std::int16_t>(direction);
  step->ln = parameters;
  step->next = next;
  return step;
}

mh* new_mh_projection(const pp_param& parameters, int direction, mh* next) {
  mh* step = alloc_step();
  step->kind = kStepProjection;
  step->direction = static_cast<std::int16_t>(direction);
  step->pp = parameters;
  step->next = next;
  return step;
}

mh* copy_mh(const mh* chain) {
  mh* head = nullptr;
  // tail addresses the link to be filled next, so the first step needs no special case and a null
  // chain gives null.
  mh** tail = &head;
  for (const mh* step = chain; step != nullptr; step = step->next) {
    *tail = copy_step(step);
    tail = &(*tail)->next;
  }
  return head;
}

mh* add_mh(const mh* first, const mh* second) {
  mh* head = copy_mh(first);
  mh** tail = &head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = copy_mh(second);
  return head;
}

mh* rev_mh(const mh* chain) {
  mh* head = nullptr;
  for (const mh* step = chain; step != nullptr; step = step->next) {
    mh* copy = copy_step(step);
    // 0 and 1 change places; an idle direction stays idle, as 2 becomes -1.
    copy->direction = static_cast<std::int16_t>(1 - step->direction);
    // Putting each copy in front reverses the order: A, B becomes B, A.
    copy->next = head;
    head = copy;
  }
  return head;
}

void free_mh(mh* chain) {
  while (chain != nullptr) {
    // Read before the release, since the step's memory is gone afterwards.
    mh* next = chain->next;
    d_f_ree(chain);
    chain = next;
  }
}

int mh_length(const mh* chain) {
  int n = 0;
  for (; chain != nullptr; chain = chain->next) ++n;
  return n;
}

void map_from_flame(mh* chain, qz_point* points, float* resolutions, int count) {
  for (mh* step = chain; step != nullptr; step = step->next)
    apply_step(step, false, points, resolutions, count, "map_from_flame(1)");
}

void map_from_resource(mh* chain, qz_point* points, float* resolutions, int count) {
  if (chain == nullptr) return;
  mh* last = chain;
  chain->previous = nullptr;
  for (mh* step = chain; step->next != nullptr; step = step->next) {
    // Relinked on every call, because chains are joined and shortened without keeping previous up
    // to date.
    step->next->previous = step;
    last = step->next;
  }
  for (mh* step = last; step != nullptr; step = step->previous)
    apply_step(step, true, points, resolutions, count, "map_from_resource(1)");
}
