// Counting the places a text holds a part, for tests of logs and outputs.
#pragma once

#include <cstddef>
#include <string>

// How many times part starts in text, overlapping places included (an empty
// part counts every place, the end too).
inline size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}
