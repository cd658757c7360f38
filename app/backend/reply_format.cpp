/*
 * Counts the records of a split reply and writes a float as short text.
 */
#include "app/backend/reply_format.hpp"

#include <charconv>

namespace kivora::app {

int RecordCount(const std::vector<std::string>& pieces, int width) {
  // An empty list would wrap the unsigned subtraction below.
  if (width <= 0 || pieces.empty()) return 0;
  return static_cast<int>((pieces.size() - 1) / static_cast<std::size_t>(width));
}

std::string FormatGeneral(float value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace kivora::app
