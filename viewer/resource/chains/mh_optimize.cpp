// Simplifying chains: identity steps out, runs of linear steps folded.
#include "viewer/resource/chains/mh.h"

#include "runtime/memory/d_alloc.h"

namespace {

// Compared exactly: a factor of 1.001 or a tiny offset keeps the step in its chain.
bool is_identity(const affen2d& t) {
  return t.m00 == 1.0f && t.m01 == 0.0f && t.m10 == 0.0f && t.m11 == 1.0f && t.offset.x == 0.0f &&
         t.offset.y == 0.0f;
}

bool is_identity_step(const mh* step) {
  if (step->kind == kStepLinear) return is_identity(step->ln.forward);
  if (step->kind != kStepMap) return false;
  const map_parameter& forward = step->map->map.forward;
  // For a translation the conversion uses the offset alone, so the rest of the transform is not
  // looked at.
  if (forward.kind == kMapTranslation)
    return forward.linear.transform.offset.x == 0.0f && forward.linear.transform.offset.y == 0.0f;
  if (forward.kind == kMapSimilarity || forward.kind == kMapAffine) return is_identity(forward.linear.transform);
  return false;
}

// a after b: b is applied first. Summed in double, stored as floats.
affen2d compose(const affen2d& a, const affen2d& b) {
  auto dot = [](float p, float q, float r, float s) {
    return static_cast<float>(static_cast<double>(p) * q + static_cast<double>(r) * s);
  };
  affen2d out;
  out.m00 = dot(a.m00, b.m00, a.m01, b.m10);
  out.m01 = dot(a.m00, b.m01, a.m01, b.m11);
  out.m10 = dot(a.m10, b.m00, a.m11, b.m10);
  out.m11 = dot(a.m10, b.m01, a.m11, b.m11);
  // b's offset passes through a's matrix before a's own is added: if a doubles x and adds 1, and b
  // adds 3, the offset is 2 * 3 + 1 = 7.
  out.offset.x = static_cast<float>(static_cast<double>(a.m00) * b.offset.x +
                                    static_cast<double>(a.m01) * b.offset.y + a.offset.x);
  out.offset.y = static_cast<float>(static_cast<double>(a.m10) * b.offset.x +
                                    static_cast<double>(a.m11) * b.offset.y + a.offset.y);
  return out;
}

// A map step over a translation, similarity or affine map becomes the
// linear step of the same transforms.
void map_step_to_linear(mh* step) {
  const map_data& map = step->map->map;
  ln_param ln;
  if (map.forward.kind == kMapTranslation) {
    // The matrix is filled in as identity and the factors as 1, because converting through a
    // translation map reads just its offset and leaves resolutions alone.
    ln.forward = kIdentityAffen;
    ln.forward.offset = map.forward.linear.transform.offset;
    ln.reverse = kIdentityAffen;
    ln.reverse.offset = map.reverse.linear.transform.offset;
    ln.forward_factor = 1.0f;
    ln.reverse_factor = 1.0f;
  } else if (map.forward.kind == kMapSimilarity || map.forward.kind == kMapAffine) {
    ln.forward = map.forward.linear.transform;
    ln.reverse = map.reverse.linear.transform;
    ln.forward_factor = map.forward.linear.resolution_factor;
    ln.reverse_factor = map.reverse.linear.resolution_factor;
  } else {
    return;
  }
  step->kind = kStepLinear;
  // ln shares its storage with the map pointer, so the reference to the entry ends here and kind
  // has to change along with it. The values are copies: later changes to the map no longer reach
  // this step.
  step->ln = ln;
}

bool foldable(const mh* step) {
  // A step of another direction does nothing and must go on doing nothing.
  return step->kind == kStepLinear && (step->direction == 0 || step->direction == 1);
}

}  // namespace

mh* optimize_mh_identical(mh* chain) {
  // link addresses the pointer that leads to the current step, so the head is removed like any
  // other step. The caller must go on with the returned chain, which may have a new head or be
  // null.
  mh** link = &chain;
  while (*link != nullptr) {
    mh* step = *link;
    if (is_identity_step(step)) {
      *link = step->next;
      d_f_ree(step);
    } else {
      link = &step->next;
    }
  }
  return chain;
}

// Turns maps into linear steps where possible, then lets q absorb its successor for as long as
// both can be folded. A projection or triangle map between two linear steps keeps them apart.
mh* optimize_mh_linear(mh* chain) {
  for (mh* step = chain; step != nullptr; step = step->next)
    if (step->kind == kStepMap) map_step_to_linear(step);
  mh* q = chain;
  while (q != nullptr && q->next != nullptr) {
    mh* r = q->next;
    if (!foldable(q) || !foldable(r)) {
      q = r;
      continue;
    }
    ln_param& a = q->ln;
    // A reversed q is first rewritten as a forward step by swapping its two transforms, so the
    // folding below has to tell apart just r's directions.
    if (q->direction == 1) {
      std::swap(a.forward, a.reverse);
      std::swap(a.forward_factor, a.reverse_factor);
      q->direction = 0;
    }
    const ln_param& b = r->ln;
    if (r->direction == 0) {
      // Points meet q first and r second, so r is the outer transform forwards and the inner one
      // backwards. If q adds 3 and r doubles, forward is 2x + 6 and reverse is x / 2 - 3.
      a.forward = compose(b.forward, a.forward);
      a.forward_factor *= b.forward_factor;
      a.reverse = compose(a.reverse, b.reverse);
      a.reverse_factor *= b.reverse_factor;
    } else {
      // A reversed r sends points through its reverse transform on the way forwards, so its two
      // sides change roles.
      a.forward = compose(b.reverse, a.forward);
      a.forward_factor *= b.reverse_factor;
      a.reverse = compose(a.reverse, b.forward);
      a.reverse_factor *= b.forward_factor;
    }
    // q does not advance, so it can take in the next step as well. b refers into r, which is
    // therefore released last.
    q->next = r->next;
    d_f_ree(r);
  }
  return chain;
}

// Identities are removed before folding, so a run that folds into an identity, such as +3 then -3,
// remains as one step.
mh* optimize_mh(mh* chain) { return optimize_mh_linear(optimize_mh_identical(chain)); }
