// On-map labels: a label picture placed as on-map pictures of a layer
// beside its anchor, out of the way of the layer's other pictures.
#pragma once

#include "text/pic/string_pic_op.h"
#include "viewer/frame/frame_types.h"

#include <cstdint>

// The key of a label's picture number `sub`: the resource's rid, the
// object code, and the sub-number marked as a label's (kLabelPictureMark).
// The whole code is kept: with its low byte overwritten, the labels of
// objects whose codes differ only there would share keys and replace
// each other's pictures.
constexpr std::int32_t kLabelPictureMark = 0xff << 16;
void onmap_label_key(std::int32_t key[3], std::int32_t rid, std::uint32_t code, std::int32_t sub);

// Where the label goes: the picture's box moved to the anchor (truncated
// to cells); when that overlaps another picture of the layer by 10% of
// either, one height higher; when that overlaps too, one height below the
// anchor. False when all three overlap (the label is not shown).
bool choose_onmap_label_rect(daviri_flame* frame, std::int32_t layer_id, const std::int32_t key[3],
                             const sp_string_pic& picture, float x, float y, qz_rect* rect);

// Places the picture's pieces (picture number i for piece i, a link piece
// clickable, its link as the reference) and hands their buffers to the
// layer; the picture is left without pieces either way. True when the
// label was placed (at `placed_at`, when given).
bool place_onmap_label(daviri_flame* frame, std::int32_t layer_id, std::int32_t rid, std::uint32_t code,
                       sp_string_pic* picture, float x, float y, qz_rect* placed_at = nullptr);
