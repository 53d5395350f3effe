// The texts of the edit line's "qneditline." attributes and of its status
// answers: item kinds "edit", "tree" and "file" joined by ":", the two
// horizontal writing directions, and the file conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Each name followed by ":" or the end; the names ORed. Nothing for an
// unknown name or any other separator.
std::optional<std::uint16_t> qnel_kinds_from_text(const std::string& text);
// "H-L2R" 4, "H-R2L" 8.
std::optional<std::uint16_t> qnel_direction_from_text(const std::string& text);
// "none" 0, "url" 1, "dir" 2.
std::optional<std::uint16_t> qnel_convert_from_text(const std::string& text);

// The answers: the set kinds' names run together in the order edit, tree,
// file; the writing direction's long name; the conversion's name.
std::string qnel_kinds_name(std::uint16_t kinds);
std::string qnel_direction_name(std::uint16_t direction);
std::string qnel_convert_name(std::uint16_t convert);
