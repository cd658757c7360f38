#include "app/backend/reply_format.hpp"

#include <charconv>

namespace kivora::app {

std::vector<std::string> SplitKeepEmpty(std::string_view text, std::string_view marker) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(marker, start)) != std::string_view::npos; start = at + marker.size()) {
    pieces.emplace_back(text.substr(start, at - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

int RecordCount(const std::vector<std::string>& pieces, int width) {
  if (width <= 0 || pieces.empty()) return 0;
  return static_cast<int>((pieces.size() - 1) / static_cast<std::size_t>(width));
}

std::string FormatGeneral(float value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace kivora::app
