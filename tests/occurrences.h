// How often a text stands in another, for tests that count sequences in a terminal's bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace testing_text {

// Occurrences of needle in haystack, overlapping ones included. Pre: needle is not empty.
inline std::size_t Count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace testing_text
