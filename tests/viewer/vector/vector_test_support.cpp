#include "vector_test_support.h"

#include <cstdio>

test_store::test_store() { init_vector_store(&store, kEmptyRect); }
test_store::test_store(const qz_rect& minrect) { init_vector_store(&store, minrect); }
test_store::~test_store() {
  for (auto& [code, object] : store.codes) object->pins = 0;
  free_object_list(&store);
}

vector_object* make_polygon(vector_store* store, std::uint32_t code, const std::vector<ring_points>& rings,
                            std::int32_t kind, bool mark_ends) {
  vector_object* object = new_object(store, kObjectPolygon, code);
  object->kind = kind;
  std::uint32_t ordinal = 0;
  for (const ring_points& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      std::uint32_t id = ordinal++;
      if (mark_ends && i + 1 == ring.size()) id |= kRingEnd;
      insert_point(object, id, ring[i].first, ring[i].second, 0, 0, nullptr, nullptr);
      grow_box(&object->box, ring[i].first, ring[i].second);
    }
  }
  insert_rect_tree(&store->tree, object);
  return object;
}

test_block::test_block(std::int32_t w, std::int32_t h) : cells(std::size_t(w) * h, kNoColor) {
  block = {cells.data(), 0, 0, w, h, w};
}

int test_block::painted() const {
  int n = 0;
  for (std::uint32_t c : cells) n += c != kNoColor;
  return n;
}

polygon_draw identity_draw(const cell_block& block) {
  polygon_draw d{};
  d.block = block;
  d.map = identity_point_map();
  d.level = 0;
  d.mode = 1;
  return d;
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

namespace {

struct counted_map {
  point_map inner;
  std::int64_t* calls;
};

float count_map(const void* context, float x, float y, float* ox, float* oy) {
  const auto* m = static_cast<const counted_map*>(context);
  ++*m->calls;
  return m->inner(x, y, ox, oy);
}

}  // namespace

pass_comparison draw_in_one_and_two_passes(vector_object* object, const polygon_draw& draw, const cell_block& one,
                                           const cell_block& two) {
  pass_comparison out;
  const object_color line = object->line_color, fill = object->padding_color;
  polygon_draw d = draw;
  d.block = one;
  const counted_map counted{draw.map, &out.map_calls};
  d.map = point_map{&count_map, &counted};
  out.one_result = draw_polygon2d(object, d);
  d = draw;
  d.block = two;
  object->line_color.weight = 0.0f;
  out.fill_result = draw_polygon2d(object, d);
  object->line_color = line;
  object->padding_color.weight = 0.0f;
  out.outline_result = draw_polygon2d(object, d);
  object->padding_color = fill;
  return out;
}
