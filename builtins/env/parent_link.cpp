#include "builtins/env/parent_link.h"

#include <unordered_set>
#include <vector>

qnisp_env* parent_link(qnisp_env* env) {
  if (env == nullptr) return nullptr;
  return env->kind == ENV_PAIR ? as_env_pair(env)->left : as_table(env)->parent;
}

bool reaches(qnisp_env* from, qnisp_env* env) {
  std::vector<qnisp_env*> to_visit{from};
  std::unordered_set<qnisp_env*> visited;
  while (!to_visit.empty()) {
    qnisp_env* e = to_visit.back();
    to_visit.pop_back();
    if (e == nullptr || !visited.insert(e).second) continue;
    if (e == env) return true;
    if (e->kind == ENV_PAIR) {
      to_visit.push_back(as_env_pair(e)->left);
      to_visit.push_back(as_env_pair(e)->right);
    } else {
      to_visit.push_back(as_table(e)->parent);
    }
  }
  return false;
}

namespace {

// Marks the tables a link now points at as having environments below
// them, so that their later changes make remembered look-ups go.
void note_children(qnisp_env* env) {
  std::vector<qnisp_env*> to_visit{env};
  while (!to_visit.empty()) {
    qnisp_env* e = to_visit.back();
    to_visit.pop_back();
    if (e == nullptr) continue;
    if (e->kind == ENV_PAIR) {
      to_visit.push_back(as_env_pair(e)->left);
      to_visit.push_back(as_env_pair(e)->right);
    } else {
      as_table(e)->has_children = 1;
    }
  }
}

}  // namespace

void set_parent_link(qnisp_env* env, qnisp_env* parent) {
  note_children(parent);
  if (env->kind == ENV_PAIR) {
    as_env_pair(env)->left = parent;
  } else {
    qnisp_env_table* table = as_table(env);
    table->parent = parent;
    table->barrier = parent;
  }
  // The frames' path filters and the remembered look-ups describe the old
  // chain: a new generation and a new epoch make every one of them stale.
  ++env_generation;
  env_forget_lookups();
}
