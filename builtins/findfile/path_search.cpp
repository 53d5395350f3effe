// The search cuts the pattern into literal parts and wildcard components
// and grows a list of candidates part by part: a literal part is appended
// to every candidate, a wildcard component replaces each candidate by the
// matching entries below it ("**" by every entry at any depth). The
// candidates are then filtered by kind and, with a target, by the target's
// existence and age. Names beginning with "." are never listed. A
// symbolic link is listed by what it points at but never entered, so a
// link loop or a link out of the tree does not lead the walk anywhere.
#include "builtins/findfile/path_search.h"

#include "builtins/findfile/wildcard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

enum : int { kKindFile = 1, kKindDir = 2 };

struct candidate {
  std::string path;
  int kind;
};

// 1 regular file, 2 directory, 0 anything else or missing.
int kind_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return kKindFile;
  if (S_ISDIR(st.st_mode)) return kKindDir;
  return 0;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool wanted(int kind, int kinds) {
  return (kind == kKindFile && (kinds & kFindFiles) != 0) || (kind == kKindDir && (kinds & kFindDirs) != 0);
}

std::string child_path(const std::string& base, const char* name) {
  return base == "." ? std::string(name) : base + "/" + name;
}

std::vector<std::string> visible_names(const std::string& directory, bool report) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    if (report) std::fprintf(stderr, "Cannot open directory: %s %s\n", directory.c_str(), std::strerror(errno));
    return names;
  }
  while (dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(listing);
  return names;
}

// Entries of one directory that match the component and are of the kinds
// listed; `after` is the literal part that must exist below a directory
// (empty when none follows), `after_kinds` what it must be. While
// `entering` (more parts follow) a link is not taken as a directory to
// search further.
void get_file_star(const std::string& base, const std::string& component, int kinds, const std::string& after,
                   int after_kinds, bool entering, std::deque<candidate>* out) {
  for (const std::string& name : visible_names(base, true)) {
    if (!match_check(name, component)) continue;
    std::string path = child_path(base, name.c_str());
    int kind = kind_of(path);
    if (kind == 0) {
      if (!is_link(path)) std::fprintf(stderr, "%s stat %s\n", path.c_str(), std::strerror(errno));
      continue;
    }
    if (!wanted(kind, kinds)) continue;
    if (entering && is_link(path)) continue;
    if (kind == kKindDir && !after.empty() && !wanted(kind_of(path + "/" + after), after_kinds)) continue;
    out->push_front({path, kind});
  }
}

// Every entry below the base, at any depth; directories are entered only
// when they are listed, and never through a link (which is listed only
// when nothing more is searched below what this part finds).
void get_double_star(const std::string& base, int kinds, bool entering, std::deque<candidate>* out) {
  for (const std::string& name : visible_names(base, false)) {
    std::string path = child_path(base, name.c_str());
    int kind = kind_of(path);
    if (kind == kKindFile) {
      if ((kinds & kFindFiles) != 0) out->push_front({path, kind});
    } else if (kind == kKindDir && (kinds & kFindDirs) != 0) {
      bool link = is_link(path);
      if (link && entering) continue;
      if (!link) get_double_star(path, kinds, entering, out);
      out->push_front({path, kind});
    }
  }
}

// Keeps the target's age condition: exists and same kind, then by time.
bool target_passes(const candidate& each, const find_request& request) {
  if (each.path.size() < request.from.size() || each.path.compare(0, request.from.size(), request.from) != 0)
    return false;
  std::string target = request.to + each.path.substr(request.from.size());
  if (request.with_prefix) {
    std::size_t dot = target.rfind('.');
    target = (dot == std::string::npos ? target : target.substr(0, dot)) + request.prefix;
  }
  struct stat source {};
  struct stat found {};
  if (stat(target.c_str(), &found) != 0) return (request.condition & kFindNotExist) != 0;
  if (stat(each.path.c_str(), &source) != 0) return false;
  int target_kind = S_ISREG(found.st_mode) ? kKindFile : S_ISDIR(found.st_mode) ? kKindDir : 0;
  if (target_kind != each.kind || (request.condition & kFindExist) == 0) return false;
  bool older = found.st_mtim.tv_sec < source.st_mtim.tv_sec ||
               (found.st_mtim.tv_sec == source.st_mtim.tv_sec && found.st_mtim.tv_nsec < source.st_mtim.tv_nsec);
  return (request.condition & (older ? kFindNoTouch : kFindTouch)) != 0;
}

}  // namespace

std::vector<std::string> get_dir(const find_request& request) {
  std::vector<wildcard_part> parts = get_wildcard_list(request.pattern);
  int kinds = request.condition & (kFindFiles | kFindDirs);
  std::deque<candidate> list;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const wildcard_part& part = parts[i];
    bool last = i + 1 == parts.size();
    if (!part.wildcard) {
      if (i == 0) {
        int kind = kind_of(part.text);
        if (kind != 0) list.push_back({part.text, kind});
      } else {
        for (candidate& each : list) each.path += "/" + part.text;
      }
      continue;
    }
    int listed = last ? kinds : kFindDirs;
    std::string after;
    int after_kinds = kFindDirs;
    if (!last && !parts[i + 1].wildcard) {
      after = parts[i + 1].text;
      after_kinds = i + 2 == parts.size() ? kinds : kFindDirs;
    }
    std::deque<candidate> bases;
    if (i == 0)
      bases.push_back({".", kKindDir});
    else
      bases = list;
    std::deque<candidate> found;
    for (const candidate& base : bases) {
      std::deque<candidate> one;
      if (part.text == "**")
        get_double_star(base.path, listed, !last, &one);
      else
        get_file_star(base.path, part.text, listed, after, after_kinds, !last, &one);
      found.insert(found.end(), one.begin(), one.end());
    }
    list = found;
  }
  std::deque<std::string> kept;
  for (const candidate& each : list) {
    int kind = kind_of(each.path);
    if (!wanted(kind, kinds)) continue;
    candidate checked{each.path, kind};
    if (request.with_target && !target_passes(checked, request)) continue;
    kept.push_front(each.path);
  }
  return {kept.begin(), kept.end()};
}
