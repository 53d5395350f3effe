/*
 * Splits route URLs into server and path, and searches a flat list of edges for the shortest chain
 * of maps between two paths. The search scans the whole list for each coordinate it takes from the
 * queue.
 */
#include "server/routing_table.h"

#include <deque>
#include <map>

split_url split_route_url(const std::string& url) {
  split_url out;
  std::size_t scheme = url.find("://");
  std::size_t path_at = 0;
  if (scheme != std::string::npos) {
    // Starts behind the "://" so that its slashes don't count. Without a later slash the whole URL
    // is origin and the path is empty.
    path_at = url.find('/', scheme + 3);
    if (path_at == std::string::npos) path_at = url.size();
    out.origin = url.substr(0, path_at);
  }
  std::string rest = url.substr(path_at);
  std::size_t cut = rest.find_first_of("?#");
  out.path = cut == std::string::npos ? rest : rest.substr(0, cut);
  return out;
}

bool routing_table::add(route_edge edge) {
  if (edges_.size() >= kMaxRouteEdges) return false;
  edges_.push_back(std::move(edge));
  return true;
}

std::vector<std::string> routing_table::find(const std::string& from, const std::string& to) const {
  if (from == to) return {from};
  // Breadth first over coordinates; each reached coordinate remembers the
  // edge it was reached by.
  struct arrival {
    std::string previous;
    std::string map;
  };
  std::map<std::string, arrival> reached;
  reached[from] = {};
  std::deque<std::string> frontier{from};
  while (!frontier.empty()) {
    std::string here = frontier.front();
    frontier.pop_front();
    for (const route_edge& edge : edges_) {
      const std::string* next = nullptr;
      if (edge.source == here) next = &edge.destination;
      else if (edge.destination == here) next = &edge.source;
      // The first arrival is kept: it is the shortest, and among equal edges the one added first
      // wins.
      if (next == nullptr || reached.count(*next) != 0) continue;
      reached[*next] = {here, edge.map};
      if (*next == to) {
        std::vector<std::string> path;
        // Walks back from the end: for A-m1-B-m2-C it collects C, m2, B, m1, then A, and the
        // reversed list is returned.
        for (std::string at = to; at != from; at = reached[at].previous) {
          path.push_back(at);
          path.push_back(reached[at].map);
        }
        path.push_back(from);
        return {path.rbegin(), path.rend()};
      }
      frontier.push_back(*next);
    }
  }
  return {};
}
