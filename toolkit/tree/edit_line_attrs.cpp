/*
 * Turns the edit line's attribute texts into the numbers of its status record, and such numbers
 * into the names its status answers use. The two sides are not inverses: kinds are read with ":"
 * between them but answered run together, and the direction answers use other words than the
 * attributes. An unknown text reads as nothing.
 */
#include "toolkit/tree/edit_line_attrs.h"

#include "toolkit/tree/edit_line.h"

std::optional<std::uint16_t> qnel_kinds_from_text(const std::string& text) {
  static const struct {
    const char* name;
    std::uint16_t bit;
  } names[] = {{"edit", kQnelEdit}, {"tree", kQnelTree}, {"file", kQnelFile}};
  std::uint16_t kinds = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    bool found = false;
    for (const auto& n : names) {
      std::string name = n.name;
      // A name counts only up to the end or a ":". "edit:tree" matches "edit" up to 4, goes on at
      // 5, matches "tree" up to 9 and gives 0x1 | 0x2 = 3; "edits" gives nothing.
      if (text.compare(at, name.size(), name) != 0) continue;
      std::size_t end = at + name.size();
      if (end != text.size() && text[end] != ':') continue;
      kinds |= n.bit;
      at = end == text.size() ? end : end + 1;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  // Only an empty text gets here without a kind.
  if (kinds == 0) return std::nullopt;
  return kinds;
}

std::optional<std::uint16_t> qnel_direction_from_text(const std::string& text) {
  if (text == "H-L2R") return kQnelHorizontalL2R;
  if (text == "H-R2L") return kQnelHorizontalR2L;
  return std::nullopt;
}

std::optional<std::uint16_t> qnel_convert_from_text(const std::string& text) {
  if (text == "none") return kQnelConvertNone;
  if (text == "url") return kQnelConvertUrl;
  if (text == "dir") return kQnelConvertDir;
  return std::nullopt;
}

std::string qnel_kinds_name(std::uint16_t kinds) {
  std::string s;
  if (kinds & kQnelEdit) s += "edit";
  if (kinds & kQnelTree) s += "tree";
  if (kinds & kQnelFile) s += "file";
  return s;
}

std::string qnel_direction_name(std::uint16_t direction) {
  switch (direction) {
    case kQnelVerticalR2L: return "VirticalRightToLeft";
    case kQnelVerticalL2R: return "VirticalLeftToRight";
    case kQnelHorizontalL2R: return "HorizontalLeftToRight";
    case kQnelHorizontalR2L: return "HorizontalRightToLeft";
    default: return "";
  }
}

std::string qnel_convert_name(std::uint16_t convert) {
  switch (convert) {
    case kQnelConvertUrl: return "url";
    case kQnelConvertDir: return "dir";
    default: return "none";
  }
}
