// Show, hide and base lock of layers; frame and layer look-ups; chains
// rebuilt from routes.
#include "viewer/frame/gesture/lookups.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"

#include "runtime/url/url.h"
#include "viewer/resource/routing/routing.h"

#include <vector>

namespace {

// Walks the frame's own list, so the caller holds wf_lock. A layer marked as removing is passed
// over even if its URL matches, and when several layers show the URL the first in list order is
// taken.
win_flame* live_layer_showing(daviri_flame* f, const url_t* url) {
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & kLayerRemoving) == 0 && layer->resource != nullptr &&
        url_cmp_str(&layer->resource->entry_url, url) == 0)
      return layer;
  return nullptr;
}

// The copy includes the closing zero, so an empty vector means the URL had no text at all, while
// an empty text still gives one element. Being a copy, it stays usable after the frame is
// unlocked.
std::vector<l_char> url_text(const url_t* url) {
  const l_char* text = get_url_str2(url);
  std::vector<l_char> out;
  if (text == nullptr) return out;
  out.assign(text, text + l_strlen(text) + 1);
  return out;
}

// A look-up of one layer under wf_lock; null for a closing frame.
template <typename Answer>
auto with_layer(daviri_flame* f, std::int32_t id, Answer answer) {
  wf_lock(f);
  win_flame* layer = frame_closing(f) ? nullptr : _get_wf_ptr(f, id);
  // The answer runs while the lock is held and must accept a null layer, which stands for an
  // unknown id and for a closing frame alike.
  auto result = answer(layer);
  wf_unlock(f);
  return result;
}

}  // namespace

int wf_set_overlay(daviri_flame* f, const l_char* url_text_in, std::uint32_t value, std::uint32_t mask) {
  if (url_text_in == nullptr) return -1;
  url_t url{};
  // A text that cannot be parsed ends in -1 before the frame is locked; the partly filled URL is
  // still released.
  if (get_url2(&url, url_text_in) != 0) {
    free_url(&url);
    return -1;
  }
  wf_lock(f);
  win_flame* layer = frame_closing(f) ? nullptr : live_layer_showing(f, &url);
  free_url(&url);
  if (layer == nullptr) {
    wf_unlock(f);
    return -1;
  }
  // With hidden 0x40 and base lock 0x100, old flags 0x100, value 0x40 and mask 0x140 give new
  // flags 0x40 and changed 0x140: the layer is hidden and loses the base lock in one call.
  const std::uint32_t bits = mask & kLayerSavedBits;
  const std::uint32_t old = layer->flags;
  layer->flags = (old & ~bits) | (value & bits);
  const std::uint32_t changed = old ^ layer->flags;
  // Nothing is redrawn when the hidden bit keeps its value. Hiding invalidates the whole frame,
  // while showing again marks only this layer dirty and starts the change task.
  if ((changed & kLayerHidden) != 0) {
    if ((layer->flags & kLayerHidden) != 0) {
      set_redraw_rect(f, (qz_rect{0, 0, static_cast<float>(f->width), static_cast<float>(f->height)}));
    } else {
      wf_free_si(layer);
      _wf_check_resource_wf(f, layer);
      _win_flame_dirty(f, layer, nullptr, kLayerDirtyBits, 0);
      force_change_task();
    }
  }
  // This runs whenever the layer holds the lock after the call, even if it held it before. The
  // saved flags are cleared too, so no record there still claims the lock.
  if ((layer->flags & kLayerBaseLock) != 0) {
    // At most one resource holds the base lock.
    for (win_flame* other = f->layers; other != nullptr; other = other->next)
      if (other != layer) other->flags &= ~kLayerBaseLock;
    for (wf_flags_backup* saved = f->saved_flags; saved != nullptr; saved = saved->next)
      saved->flags &= ~static_cast<std::int32_t>(kLayerBaseLock);
  }
  if ((changed & kLayerBaseLock) != 0) _call_re_base_lock(f);
  wf_unlock(f);
  return 0;
}

daviri_flame* wf_search(std::int32_t* out_id, const resource_entry* resource) {
  if (out_id != nullptr) *out_id = 0;
  // Frames are locked one at a time, and the resource is compared by address, not by URL. An id of
  // 0 means no match, and the frame found is returned unlocked.
  for (daviri_flame* f = wf_next_qf(nullptr, kFrameOpen); f != nullptr; f = wf_next_qf(f, kFrameOpen)) {
    wf_lock(f);
    std::int32_t id = 0;
    for (win_flame* layer = f->layers; layer != nullptr && id == 0; layer = layer->next)
      if (layer->resource == resource) id = layer->id;
    wf_unlock(f);
    if (id != 0) {
      if (out_id != nullptr) *out_id = id;
      return f;
    }
  }
  return nullptr;
}

std::int32_t wf_get(daviri_flame* f, int n) {
  wf_lock(f);
  std::int32_t id = 0;
  if (!frame_closing(f) && n >= 0) {
    win_flame* layer = f->layers;
    // With three layers, n = 2 stops at the third, while n = 3 runs off the end and leaves the id
    // 0.
    for (int i = 0; layer != nullptr && i < n; ++i) layer = layer->next;
    if (layer != nullptr) id = layer->id;
  }
  wf_unlock(f);
  return id;
}

resource_entry* wf_get_resource(daviri_flame* f, std::int32_t id) {
  return with_layer(f, id, [](win_flame* layer) { return layer != nullptr ? layer->resource : nullptr; });
}

resource_entry* wf_get_mh(daviri_flame* f, std::int32_t id, mh** out_chain) {
  if (out_chain != nullptr) *out_chain = nullptr;
  return with_layer(f, id, [&](win_flame* layer) -> resource_entry* {
    if (layer == nullptr) return nullptr;
    // The chain is combined under the lock because min_route_wf frees and replaces layer chains
    // under that same lock.
    if (out_chain != nullptr) *out_chain = add_mh(&f->view, layer->chain);
    return layer->resource;
  });
}

int get_mov_flag(daviri_flame* f, std::int32_t id) {
  return with_layer(f, id, [](win_flame* layer) { return layer == nullptr ? 255 : (layer->discard != 0 ? 1 : 0); });
}

// Answers 0 for an id not in the frame.
std::uint32_t wf_insert_time(daviri_flame* f, std::int32_t id) {
  return with_layer(f, id, [](win_flame* layer) { return layer != nullptr ? layer->insert_time : 0u; });
}

std::int32_t get_wf_priadj(daviri_flame* f, std::int32_t id) {
  return with_layer(f, id, [](win_flame* layer) { return layer != nullptr ? layer->priority_adjustment : -1; });
}

int min_route_wf(daviri_flame* f, int session) {
  int result = 0;
  // Each round takes the layer at position n afresh, since the lock is dropped between rounds and
  // no layer pointer may be kept. The loop ends when the base is gone or n passes the end of the
  // list; a failure is remembered as -1 but the remaining layers are still tried.
  for (int n = 0;; ++n) {
    wf_lock(f);
    if (f->base == nullptr || f->base->resource == nullptr) {
      wf_unlock(f);
      return result;
    }
    const std::vector<l_char> base_url = url_text(&f->base->resource->entry_url);
    win_flame* layer = f->layers;
    for (int i = 0; layer != nullptr && i < n; ++i) layer = layer->next;
    if (layer == nullptr) {
      wf_unlock(f);
      return result;
    }
    const std::vector<l_char> layer_url = layer->resource != nullptr ? url_text(&layer->resource->entry_url)
                                                                      : std::vector<l_char>{};
    // Routes and chains are worked out without the lock, from the two URL copies alone.
    wf_unlock(f);
    if (base_url.empty() || layer_url.empty()) continue;
    mpr* route = resolve_route(base_url.data(), layer_url.data(), 4);
    // A failed route is a marker value that counts as an error and is not flushed. A null route
    // just leaves the layer's chain as it is.
    if (route == route_unavailable()) {
      result = -1;
      continue;
    }
    if (route == nullptr) continue;
    mh* chain = get_mh_from_route(session, base_url.data(), route);
    if (chain == mh_unavailable()) {
      result = -1;
    } else {
      wf_lock(f);
      // The list may have changed meanwhile, so the layer is looked up again by its URL text. Only
      // a layer that already has a chain gets the new one.
      win_flame* target = nullptr;
      if (f->base != nullptr)
        for (win_flame* l = f->layers; l != nullptr && target == nullptr; l = l->next)
          if (l->chain != nullptr && l->resource != nullptr && url_text(&l->resource->entry_url) == layer_url) target = l;
      if (target != nullptr) {
        free_mh(target->chain);
        target->chain = optimize_mh(chain);
        // Null marks the chain as handed over to the layer; a chain that found no layer is freed
        // below.
        chain = nullptr;
      }
      wf_unlock(f);
      if (chain != nullptr) free_mh(chain);
    }
    flush_route(route);
  }
}
