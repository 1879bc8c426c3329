#pragma once
// How often a line or a part of one appears in a program's output.

#include <cstddef>
#include <string>

namespace kestro::testing {

// Occurrences of `part` in `text` that do not overlap.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace kestro::testing
