// The routing table of a catalogue: which map leads between which two
// coordinate systems. Maps convert both ways, so a route may use a map
// from its destination to its source. Routes are shortest in maps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct route_edge {
  std::string source;       // coordinate path, "/japan/jp-tm.crd"
  std::string map;          // map path
  std::string destination;  // coordinate path
};

// The parts of a URL the table works with: "qnp://host:port" and the path
// (query and fragment dropped). A text without "://" is all path.
struct split_url {
  std::string origin;
  std::string path;
};
split_url split_route_url(const std::string& url);

// Most edges a table keeps; the rest of a larger file is refused.
constexpr std::size_t kMaxRouteEdges = 4096;

class routing_table {
 public:
  // False when the table is full.
  bool add(route_edge edge);
  std::size_t size() const { return edges_.size(); }
  const std::vector<route_edge>& edges() const { return edges_; }

  // The path from one coordinate path to the other: from, map, coordinate,
  // ..., to. Empty when no route exists; just {from} when both are equal.
  std::vector<std::string> find(const std::string& from, const std::string& to) const;

 private:
  std::vector<route_edge> edges_;
};
